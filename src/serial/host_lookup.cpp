/*
 * Resolves a host name on a detached thread and hands the answer over through an optional behind a
 * mutex. The constructor fills it at once for an address literal; otherwise the thread fills it
 * and wakes wait(), after which result() copies it out.
 */
#include "serial/host_lookup.h"

#include <QHostAddress>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace serial {

// Outlives the lookup object when the owner gives up first.
struct HostLookup::Shared {
  std::mutex mutex;  // guards result
  std::condition_variable done;
  std::optional<QHostInfo> result;
};

HostLookup::HostLookup(const std::string& host, Resolve resolve) : shared_(std::make_shared<Shared>()) {
  const QString name = QString::fromStdString(host);
  if (QHostAddress literal; literal.setAddress(name)) {
    QHostInfo info;
    info.setHostName(name);
    info.setAddresses({literal});
    // No lock is taken, as no other thread has the state yet.
    shared_->result = info;
    return;
  }
  if (!resolve) resolve = [](const QString& host) { return QHostInfo::fromName(host); };
  std::thread([shared = shared_, resolve = std::move(resolve), name] {
    // Runs without the mutex, so wait() can still time out while the resolver blocks.
    QHostInfo info = resolve(name);
    {
      std::lock_guard lock(shared->mutex);
      shared->result = std::move(info);
    }
    shared->done.notify_all();
  }).detach();
}

bool HostLookup::wait(Millis wait) {
  std::unique_lock lock(shared_->mutex);
  return shared_->done.wait_for(lock, wait, [this] { return shared_->result.has_value(); });
}

QHostInfo HostLookup::result() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->result.value_or(QHostInfo());
}

}  // namespace serial
