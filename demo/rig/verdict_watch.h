#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "rig/status_link.h"

namespace demo {

// One verdict as a line controller sees it through the status service.
struct Verdict {
  int slot = 0;
  std::string status;                                 // "PASS" or "FAIL"
  std::string mac;                                    // the slot's MAC while it tested; empty when none was read
  std::chrono::steady_clock::time_point tested_from;  // first seen testing
  std::chrono::steady_clock::time_point seen_at;      // the verdict first seen
  std::chrono::system_clock::time_point seen_wall;    // the same on the clock files carry
};

// Follows the four slots through the status service, polling as a line
// controller does, and collects every change to PASS or FAIL.
class VerdictWatch {
 public:
  explicit VerdictWatch(StatusLink& link, std::chrono::milliseconds poll = std::chrono::milliseconds(200));

  // Polls until `wanted[slot - 1]` verdicts of each slot are seen (more are
  // not taken), or `limit` passes; false on the time limit. With `restart`
  // it starts a slot again after each verdict until it has its count, as a
  // controller does for the next module of a slot without auto start.
  bool wait_for(const std::array<int, 4>& wanted, std::chrono::milliseconds limit, bool restart = false);

  const std::vector<Verdict>& verdicts() const { return verdicts_; }
  std::vector<Verdict> of_slot(int slot) const;

 private:
  void poll();
  void restart_finished();

  StatusLink& link_;
  std::chrono::milliseconds poll_;
  std::array<int, 4> wanted_{};
  std::array<std::string, 4> last_{};
  std::array<std::string, 4> mac_{};
  std::array<std::string, 4> last_mac_{};
  std::array<bool, 4> testing_{};
  std::array<bool, 4> shown_testing_{};
  bool polled_ = false;
  std::array<std::chrono::steady_clock::time_point, 4> tested_from_{};
  std::array<std::chrono::steady_clock::time_point, 4> started_at_{};
  std::vector<Verdict> verdicts_;
};

}  // namespace demo
