/*
 * Finds the ids of a module's stored tests by MAC or serial number, and lets a slot ask for them
 * with a bounded wait. A caller queues a shared request; one thread takes the requests in order
 * and answers each from a store it opens at the first request and keeps until an error. The mutex
 * covers the queue and the answers but not the query, so a slow database holds no caller beyond
 * its bound.
 */
#include "results/attempts.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

#include "common/console_print.h"
#include "results/record_reader.h"
#include "results/results_store.h"
#include "results/test_record.h"

namespace results {

bool is_refusal(const std::optional<std::string>& failing_key) {
  return failing_key && std::any_of(std::begin(kRefusalKeys), std::end(kRefusalKeys),
                                    [&](const char* key) { return *failing_key == key; });
}

std::optional<std::string> module_serial(const std::optional<std::string>& serial_column) {
  if (serial_column && serial_column->empty()) return std::nullopt;
  return serial_column;
}

ModuleKeys module_keys(const TestRecord& record) {
  return {record.mac, module_serial(serial_column(record.serial_number))};
}

std::unordered_set<std::string> stored_attempts(ResultsStore& store, const ModuleKeys& keys) {
  std::unordered_set<std::string> ids;
  // A module with neither name can match no row, so the round trip is spared.
  if (!keys.mac && !keys.serial_number) return ids;
  // each side on its own index; a NULL bound matches nothing
  QSqlQuery found = store.query(
      "SELECT record_id FROM records WHERE (mac = ? OR serial_number = ?)"
      " AND (failing_key IS NULL OR failing_key NOT IN (?, ?))");
  found.addBindValue(keys.mac ? QVariant(QString::fromStdString(*keys.mac)) : QVariant(QVariant::String));
  found.addBindValue(keys.serial_number ? QVariant(QString::fromStdString(*keys.serial_number))
                                        : QVariant(QVariant::String));
  // Bound after the MAC and the serial number, as the marks stand in the statement; the number of
  // refusal keys must equal the marks of its NOT IN.
  for (const char* key : kRefusalKeys) found.addBindValue(QString(key));
  store.run(found);
  while (found.next()) ids.insert(found.value(0).toString().toStdString());
  return ids;
}

// One module's question and, once there, its answer.
struct AttemptLookup::Request {
  ModuleKeys keys;
  bool done = false;
  std::optional<std::unordered_set<std::string>> ids;
};

AttemptLookup::AttemptLookup(ResultsUrl url) : url_(std::move(url)), thread_([this] { run(); }) {}

AttemptLookup::~AttemptLookup() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, or the thread could test its wait condition just before and then sleep
    // through the notification.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::optional<std::unordered_set<std::string>> AttemptLookup::stored(const ModuleKeys& keys,
                                                                     std::chrono::milliseconds bound) {
  // Shared, because after a timeout the caller lets go while the queue or the thread still holds
  // the request.
  auto request = std::make_shared<Request>();
  request->keys = keys;
  std::unique_lock lock(mutex_);
  queue_.push_back(request);
  wake_.notify_one();
  // Every waiting caller is woken by any answer, so each one tests its own request.
  if (!answered_.wait_for(lock, bound, [&] { return request->done; })) {
    // left to the thread, which drops its answer
    return std::nullopt;
  }
  return std::move(request->ids);
}

void AttemptLookup::run() {
  std::unique_ptr<ResultsStore> store;
  for (;;) {
    std::shared_ptr<Request> request;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // A stop goes before queued requests; those are left unanswered.
      if (stopping_) return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    std::optional<std::unordered_set<std::string>> ids;
    // A failure leaves the ids empty but the request is still marked done, so the caller gets its
    // empty answer at once instead of waiting out the bound.
    try {
      if (!store) store = std::make_unique<ResultsStore>(url_);
      ids = stored_attempts(*store, request->keys);
    } catch (const std::exception& error) {
      store.reset();  // the next lookup connects anew
      common::try_print(std::string("Tests of the module not counted: ") + error.what());
    }
    {
      std::lock_guard lock(mutex_);
      request->ids = std::move(ids);
      request->done = true;
    }
    answered_.notify_all();
  }
}

}  // namespace results
