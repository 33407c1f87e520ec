#pragma once

#include <chrono>
#include <optional>

namespace modsim {

using Clock = std::chrono::steady_clock;

// EN and IO0 of the usual two-transistor auto-reset board: EN is low while
// RTS is asserted and DTR is not, IO0 low while DTR is asserted and RTS is
// not. EN rises through an RC delay, so the short state between two line
// changes does nothing; when it has risen, IO0 low starts the ROM
// boot-loader and IO0 high the firmware.
class ResetCircuit {
 public:
  static constexpr std::chrono::milliseconds kEnDelay{5};
  enum class Boot { rom, firmware };

  // The host set the lines at `now`.
  void set_lines(bool dtr, bool rts, Clock::time_point now);
  // A boot that has happened by `now`, reported once.
  std::optional<Boot> poll(Clock::time_point now);
  // When the next boot will happen, if EN is on its way up.
  std::optional<Clock::time_point> next_deadline() const { return en_high_at_; }
  // EN is held low: the chip does nothing.
  bool in_reset() const { return rts_ && !dtr_; }

 private:
  void settle(Clock::time_point now);

  bool dtr_ = false;
  bool rts_ = false;
  std::optional<Clock::time_point> en_high_at_;
  std::optional<Boot> boot_;
};

}  // namespace modsim
