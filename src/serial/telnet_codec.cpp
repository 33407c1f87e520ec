/*
 * Builds outgoing telnet commands and takes a received stream apart with a state machine.
 * Decoder::feed hands the byte after an IAC to iac_byte and sub-negotiation content to sub_byte,
 * while state_, verb_ and payload_ carry a half-read command into the next chunk. Results leave
 * through the callbacks in stream order; the views they get are valid only during the call.
 */
#include "serial/telnet_codec.h"

namespace serial::telnet {

std::string escape(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 64);
  for (char c : data) {
    out += c;
    if (static_cast<std::uint8_t>(c) == IAC) out += c;
  }
  return out;
}

std::string command(std::uint8_t verb, std::uint8_t option) {
  return {static_cast<char>(IAC), static_cast<char>(verb), static_cast<char>(option)};
}

std::string com_port_command(std::uint8_t code, std::string_view value) {
  std::string out{static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(COM_PORT_OPTION),
                  static_cast<char>(code)};
  // Only the value is escaped; the framing IACs must stay single to be read as commands.
  out += escape(value);
  out += static_cast<char>(IAC);
  out += static_cast<char>(SE);
  return out;
}

// Most significant byte first: 9600 is 0x2580 and gives 00 00 25 80.
std::string u32_be(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

std::uint32_t from_u32_be(std::string_view bytes) {
  std::uint32_t value = 0;
  // Short input gives the value of the bytes present: 01 02 reads as 258, and nothing reads as 0.
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[i]);
  return value;
}

void Decoder::feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    switch (state_) {
      case State::data: {
        // plain data comes in runs: hand each run over whole
        const auto end = bytes.find(static_cast<char>(IAC), i);
        const auto stop = end == std::string_view::npos ? bytes.size() : end;
        if (stop > i && on_data) on_data(bytes.substr(i, stop - i));
        i = stop;
        if (i < bytes.size()) {
          state_ = State::iac;
          ++i;
        }
        // i already stands on the next unread byte, so the ++i after the switch must be skipped.
        continue;
      }
      case State::iac:
        iac_byte(byte);
        break;
      case State::verb:
        state_ = State::data;
        if (on_command) on_command(verb_, byte);
        break;
      case State::sub:
        if (byte == IAC) {
          state_ = State::sub_iac;
        } else {
          sub_byte(byte);
        }
        break;
      case State::sub_iac:
        if (byte == IAC) {
          // Set before sub_byte, which switches to data itself when the payload is full.
          state_ = State::sub;
          sub_byte(byte);
          break;
        }
        // IAC SE ends it; any other command ends it too, and counts
        if (on_subnegotiation) on_subnegotiation(payload_);
        payload_.clear();
        state_ = State::data;
        // IAC SB 44 1 IAC WILL 1 thus delivers the payload 44 1 and then the command WILL 1.
        if (byte != SE) iac_byte(byte);
        break;
    }
    ++i;
  }
}

// Keeps 256 bytes; the 257th drops them all and is itself passed on as data.
void Decoder::sub_byte(std::uint8_t byte) {
  if (payload_.size() < kMaxSubnegotiation) {
    payload_ += static_cast<char>(byte);
    return;
  }
  payload_.clear();
  state_ = State::data;
  if (on_data) on_data(std::string_view(reinterpret_cast<const char*>(&byte), 1));
}

void Decoder::iac_byte(std::uint8_t byte) {
  state_ = State::data;
  switch (byte) {
    case IAC:
      if (on_data) on_data(std::string_view("\xff", 1));
      break;
    case WILL:
    case WONT:
    case DO:
    case DONT:
      verb_ = byte;
      state_ = State::verb;
      break;
    case SB:
      payload_.clear();
      state_ = State::sub;
      break;
    default:  // NOP, stray SE and the other one-byte commands carry nothing
      break;
  }
}

}  // namespace serial::telnet
