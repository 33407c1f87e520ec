#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "common/console_print.h"

namespace testsupport {

// Takes what common::try_print prints while it lives, each line with the
// line end standard output would have got; standard output gets it back after.
class PrintCapture {
 public:
  PrintCapture() {
    common::set_print_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      text_ += line;
      text_ += '\n';
    });
  }
  ~PrintCapture() { common::set_print_sink({}); }
  PrintCapture(const PrintCapture&) = delete;
  PrintCapture& operator=(const PrintCapture&) = delete;

  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;  // guards text_: slots print from their own threads
  std::string text_;
};

}  // namespace testsupport
