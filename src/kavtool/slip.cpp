/*
 * Escapes packets into END-delimited frames and cuts frames back out of a stream that may arrive
 * in pieces of any size. The decoder carries its partial frame and escape state from one feed to
 * the next, and finished frames queue until next_frame takes them, oldest first.
 */
#include "kavtool/slip.h"

namespace kavtool {

std::string slip_encode(std::string_view packet) {
  std::string out;
  out.reserve(packet.size() + packet.size() / 64 + 2);
  // The leading END makes the receiver close off any line noise before the packet starts.
  out += kSlipEnd;
  for (char c : packet) {
    if (c == kSlipEnd) {
      out += kSlipEsc;
      out += kSlipEscEnd;
    } else if (c == kSlipEsc) {
      out += kSlipEsc;
      out += kSlipEscEsc;
    } else {
      out += c;
    }
  }
  out += kSlipEnd;
  return out;
}

void SlipDecoder::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (c == kSlipEnd) {
      // every END closes what came since the last one; noise between
      // frames becomes a candidate that the packet decoder rejects
      if (!current_.empty() && !bad_) frames_.push_back(std::move(current_));
      current_.clear();
      bad_ = false;
      escaped_ = false;
      continue;
    }
    // Once bad_ is set, the rest is skipped up to the next END, which bounds the memory an endless
    // frame can take.
    if (current_.size() > kMaxFrame) bad_ = true;
    if (bad_) continue;
    if (escaped_) {
      escaped_ = false;
      if (c == kSlipEscEnd) {
        current_ += kSlipEnd;
      } else if (c == kSlipEscEsc) {
        current_ += kSlipEsc;
      } else {
        bad_ = true;
      }
    } else if (c == kSlipEsc) {
      escaped_ = true;
    } else {
      current_ += c;
    }
  }
}

std::optional<std::string> SlipDecoder::next_frame() {
  if (frames_.empty()) return std::nullopt;
  std::string frame = std::move(frames_.front());
  frames_.pop_front();
  return frame;
}

void SlipDecoder::reset() {
  escaped_ = false;
  current_.clear();
  frames_.clear();
  bad_ = false;
}

}  // namespace kavtool
