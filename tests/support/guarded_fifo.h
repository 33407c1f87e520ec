#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace testsupport {

// A FIFO where an input file belongs, for code that must refuse it at once.
// Code that opens it anyway waits for a writer for ever; after `patience`
// the guard opens the writing end and closes it again, so that such code
// reads an empty file and the test fails instead of hanging.
class GuardedFifo {
 public:
  explicit GuardedFifo(const std::filesystem::path& path,
                       std::chrono::milliseconds patience = std::chrono::milliseconds(2000))
      : path_(path.string()) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_);
    watch_ = std::thread([this, patience] { watch(patience); });
  }
  ~GuardedFifo() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    woken_.notify_all();
    watch_.join();
  }
  GuardedFifo(const GuardedFifo&) = delete;
  GuardedFifo& operator=(const GuardedFifo&) = delete;

  const std::string& path() const { return path_; }
  // Whether a reader was found waiting on the FIFO: the code under test blocked.
  bool had_to_release() const { return released_; }

 private:
  void watch(std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (woken_.wait_for(lock, patience, [this] { return done_; })) return;
    // a non-blocking open of the writing end succeeds only while a reader waits
    while (!woken_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; })) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        released_ = true;
        ::close(fd);
      }
    }
  }

  std::string path_;
  std::mutex mutex_;  // guards done_
  std::condition_variable woken_;
  bool done_ = false;
  std::atomic<bool> released_{false};
  std::thread watch_;
};

}  // namespace testsupport
