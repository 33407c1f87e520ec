/*
 * Runs one callback at a time on its own thread when the armed deadline passes; arming, disarming
 * and ending change shared state under the mutex and wake that thread to look again.
 */
#include "cfx/retry_clock_p.h"

namespace cfx {

RetryClock::RetryClock(std::function<void()> due) : due_(std::move(due)), thread_([this] { run(); }) {}

RetryClock::~RetryClock() {
  end();
}

void RetryClock::arm(std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mutex_);
    at_ = std::chrono::steady_clock::now() + delay;
  }
  changed_.notify_all();
}

void RetryClock::disarm() {
  {
    std::lock_guard lock(mutex_);
    at_.reset();
  }
  changed_.notify_all();
}

void RetryClock::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void RetryClock::run() {
  std::unique_lock lock(mutex_);
  while (!ended_) {
    if (!at_) {
      changed_.wait(lock);
      continue;
    }
    if (changed_.wait_until(lock, *at_) == std::cv_status::no_timeout) continue;
    if (ended_ || !at_ || std::chrono::steady_clock::now() < *at_) continue;
    at_.reset();
    // Unlocked during the call, so that the callback can arm the clock again without deadlock.
    lock.unlock();
    due_();
    lock.lock();
  }
}

}  // namespace cfx
