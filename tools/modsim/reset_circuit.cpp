/*
 * Turns timed DTR and RTS changes into boots: leaving reset sets a deadline, and the first call at
 * or after it picks the boot, which then waits for poll.
 */
#include "modsim/reset_circuit.h"

namespace modsim {

void ResetCircuit::settle(Clock::time_point now) {
  if (en_high_at_ && now >= *en_high_at_) {
    // IO0 as it stood when EN came up
    boot_ = dtr_ && !rts_ ? Boot::rom : Boot::firmware;
    en_high_at_.reset();
  }
}

void ResetCircuit::set_lines(bool dtr, bool rts, Clock::time_point now) {
  // A boot already due is judged by the old lines, before they change.
  settle(now);
  const bool was_in_reset = in_reset();
  dtr_ = dtr;
  rts_ = rts;
  if (in_reset()) {
    en_high_at_.reset();
    boot_.reset();
  } else if (was_in_reset) {
    en_high_at_ = now + kEnDelay;
  }
}

std::optional<ResetCircuit::Boot> ResetCircuit::poll(Clock::time_point now) {
  settle(now);
  auto boot = boot_;
  boot_.reset();
  return boot;
}

}  // namespace modsim
