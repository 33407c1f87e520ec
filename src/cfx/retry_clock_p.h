#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace cfx {

// Calls `due` once a back-off has passed, on a thread of its own. The
// sender's waits are not proton timers because a container's run() does not
// return while one is pending, which would hold a stop for up to the
// longest back-off.
class RetryClock {
 public:
  explicit RetryClock(std::function<void()> due);
  ~RetryClock();
  RetryClock(const RetryClock&) = delete;
  RetryClock& operator=(const RetryClock&) = delete;

  // `due` runs after `delay`, in place of what was armed before.
  void arm(std::chrono::milliseconds delay);
  // What was armed does not run.
  void disarm();
  // Nothing runs any more; returns once a running `due` has ended.
  void end();

 private:
  void run();

  std::function<void()> due_;
  std::mutex mutex_;  // guards at_ and ended_
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> at_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace cfx
