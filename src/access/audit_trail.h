#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "access/audit_log.h"
#include "results/results_url.h"

namespace access_control {

// The station's audit trail: each event is first a synced line of the day's
// log file, which is the source, and then a row of the results database's
// audit table, stored by a thread of its own so that a slow or absent
// database never holds up the caller. At its start, and after each outage,
// the thread stores the log files' events the database lacks.
class AuditTrail {
 public:
  struct Options {
    std::string url;  // the results_db setting; empty for the default
    std::string log_dir = "./audit";
    std::string fac_sid;  // the station, put into every event that has none
    std::string host;
    std::chrono::milliseconds first_retry{500};
    std::chrono::milliseconds max_retry{30'000};
    // The database became reachable (true) or unreachable (false, with
    // why); on the writer's thread, once per change.
    std::function<void(bool up, const std::string& why)> on_link;
  };

  // Starts the thread; StoreError at once for a URL that is not one.
  explicit AuditTrail(Options options);
  ~AuditTrail();
  AuditTrail(const AuditTrail&) = delete;
  AuditTrail& operator=(const AuditTrail&) = delete;

  // Writes the event's log line and returns once it is synced; the row
  // follows. Throws common::FileError when the line cannot be written: the
  // change it records must then not take effect. Fills in the station when
  // the event has none.
  void record(AuditEvent event);

  // Waits until the catch-up and every event recorded so far are stored;
  // false when `timeout` passed first.
  bool wait_stored(std::chrono::milliseconds timeout);

  // Ends the thread; what it did not store stays in the log files for the
  // next start.
  void stop();

  // Events stored (or found stored) so far, the catch-up's included.
  std::uint64_t stored_count() const;

 private:
  void run();
  bool wait_retry(std::chrono::milliseconds delay);

  const Options options_;
  const results::ResultsUrl url_;
  AuditLog log_;
  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable wake_;
  std::condition_variable idle_changed_;
  std::deque<AuditEvent> queue_;
  std::size_t in_hand_ = 0;  // events taken from the queue, not yet stored
  bool caught_up_ = false;
  bool stopping_ = false;
  std::uint64_t stored_ = 0;
  std::thread thread_;  // last: it starts with every member above made
};

}  // namespace access_control
