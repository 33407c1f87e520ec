#include "access/audit_trail.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "access/audit_rows.h"
#include "results/results_store.h"

namespace access_control {

AuditTrail::AuditTrail(Options options)
    : options_(std::move(options)),
      url_(results::parse_results_url(options_.url)),
      log_(options_.log_dir),
      thread_([this] { run(); }) {}

AuditTrail::~AuditTrail() {
  stop();
}

void AuditTrail::record(AuditEvent event) {
  if (event.fac_sid.empty()) event.fac_sid = options_.fac_sid;
  if (event.host.empty()) event.host = options_.host;
  event_time_ms(event);  // a time the database could not order is refused here, not at the row
  log_.append(event);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(event));
  }
  wake_.notify_one();
}

bool AuditTrail::wait_stored(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_changed_.wait_for(lock, timeout, [this] { return caught_up_ && queue_.empty() && in_hand_ == 0; });
}

void AuditTrail::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t AuditTrail::stored_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stored_;
}

bool AuditTrail::wait_retry(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !wake_.wait_for(lock, delay, [this] { return stopping_; });
}

void AuditTrail::run() {
  std::unique_ptr<results::ResultsStore> store;  // this thread's connection: made and ended here
  std::chrono::milliseconds delay = options_.first_retry;
  int link = -1;  // unknown, down, up
  const auto tell = [&](bool up, const std::string& why) {
    if (link == int(up)) return;
    link = up;
    if (options_.on_link) options_.on_link(up, why);
  };
  for (;;) {
    std::vector<AuditEvent> batch;
    bool catching_up = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (caught_up_) wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      catching_up = !caught_up_;
      batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
      in_hand_ = batch.size();
    }
    try {
      if (!store) store = std::make_unique<results::ResultsStore>(url_);
      // every event taken from the queue had its line written first: the
      // files hold them all, and those of earlier runs too
      if (catching_up) batch = read_audit_logs(options_.log_dir);
      insert_audit_events(*store, batch);
      tell(true, "");
      delay = options_.first_retry;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stored_ += batch.size();
        in_hand_ = 0;
        caught_up_ = true;
      }
      idle_changed_.notify_all();
    } catch (const std::exception& error) {
      store.reset();
      tell(false, error.what());
      {
        // the files hold what was in hand: the next round catches up from them
        std::lock_guard<std::mutex> lock(mutex_);
        in_hand_ = 0;
        caught_up_ = false;
      }
      if (!wait_retry(delay)) return;
      delay = std::min(delay * 2, options_.max_retry);
    }
  }
}

}  // namespace access_control
