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
// Code that opens it anyway waits for the other end for ever; after
// `patience` the guard opens the other end now and then (the writing end
// for a waiting reader, the reading end for a waiting writer), so that such
// code goes on and the test fails instead of hanging.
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
  // Whether a reader or writer was found waiting on the FIFO: the code under
  // test blocked.
  bool had_to_release() const { return released_; }

 private:
  void watch(std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (woken_.wait_for(lock, patience, [this] { return done_; })) return;
    for (;;) {
      // a non-blocking open of the writing end succeeds only while a reader
      // waits; the reader then reads an empty file
      int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        released_ = true;
        ::close(fd);
      }
      // a writer waiting in its open goes on once a reader is there
      fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
      const bool done = woken_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; });
      char drained[4096];
      if (fd >= 0 && ::read(fd, drained, sizeof drained) > 0) released_ = true;
      if (fd >= 0) ::close(fd);
      if (done) return;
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
