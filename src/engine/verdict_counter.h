#pragma once

#include <string_view>

namespace engine {

// Counts the modules a slot tested from the lines it prints: a module
// counts at its "[state]pass" or "[state]fail", except the fail of a
// synchronisation that found no module or of a disk too full to test on.
// Lines may carry a prefix (the window's time).
class VerdictCounter {
 public:
  // Gives true when the line was a verdict of a tested module.
  bool line(std::string_view text);
  long long tested() const { return tested_; }
  long long passed() const { return passed_; }

 private:
  bool no_module_ = false;
  long long tested_ = 0;
  long long passed_ = 0;
};

}  // namespace engine
