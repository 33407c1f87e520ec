#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace kavtool {

// SLIP framing (RFC 1055) of boot-loader packets: each frame between two END
// bytes, END and ESC inside escaped.
inline constexpr char kSlipEnd = '\xC0';
inline constexpr char kSlipEsc = '\xDB';
inline constexpr char kSlipEscEnd = '\xDC';
inline constexpr char kSlipEscEsc = '\xDD';

std::string slip_encode(std::string_view packet);

// Cuts frames out of a received byte stream: whatever stands between two END
// bytes. Noise between frames (boot text, a ROM banner) comes out as a frame
// that the packet decoder rejects; a bad escape or an overlong frame is
// dropped here.
class SlipDecoder {
 public:
  void feed(std::string_view bytes);
  std::optional<std::string> next_frame();
  void reset();

 private:
  static constexpr std::size_t kMaxFrame = 70 * 1024;
  bool escaped_ = false;
  bool bad_ = false;
  std::string current_;
  std::deque<std::string> frames_;
};

}  // namespace kavtool
