#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace serial::telnet {

// Telnet bytes and the RFC 2217 COM-PORT-OPTION vocabulary.
enum : std::uint8_t { SE = 240, NOP = 241, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254, IAC = 255 };
enum : std::uint8_t { BINARY = 0, ECHO = 1, SGA = 3, COM_PORT_OPTION = 44 };
// Client-to-server command codes; the server answers with code + 100.
enum : std::uint8_t {
  SIGNATURE = 0,
  SET_BAUDRATE = 1,
  SET_DATASIZE = 2,
  SET_PARITY = 3,
  SET_STOPSIZE = 4,
  SET_CONTROL = 5,
  FLOWCONTROL_SUSPEND = 8,
  FLOWCONTROL_RESUME = 9,
  SET_LINESTATE_MASK = 10,
  SET_MODEMSTATE_MASK = 11,
  PURGE_DATA = 12,
};
inline constexpr std::uint8_t kServerAnswer = 100;
enum : std::uint8_t { PARITY_NONE = 1, STOPSIZE_ONE = 1 };
enum : std::uint8_t {
  CONTROL_FLOW_QUERY = 0,
  CONTROL_NO_FLOW = 1,
  CONTROL_SOFTWARE_FLOW = 2,
  CONTROL_HARDWARE_FLOW = 3,
  CONTROL_BREAK_OFF = 6,
  CONTROL_DTR_QUERY = 7,
  CONTROL_DTR_ON = 8,
  CONTROL_DTR_OFF = 9,
  CONTROL_RTS_QUERY = 10,
  CONTROL_RTS_ON = 11,
  CONTROL_RTS_OFF = 12,
  CONTROL_INBOUND_QUERY = 13,
  CONTROL_INBOUND_NO_FLOW = 14,
  CONTROL_DCD_FLOW = 17,
  CONTROL_DTR_FLOW = 18,
  CONTROL_DSR_FLOW = 19,
};
enum : std::uint8_t { PURGE_RECEIVE = 1, PURGE_TRANSMIT = 2, PURGE_BOTH = 3 };

// Data with every IAC doubled.
std::string escape(std::string_view data);
// IAC <verb> <option>
std::string command(std::uint8_t verb, std::uint8_t option);
// IAC SB COM-PORT-OPTION <code> <value, IAC doubled> IAC SE
std::string com_port_command(std::uint8_t code, std::string_view value);
std::string u32_be(std::uint32_t value);
std::uint32_t from_u32_be(std::string_view bytes);

// Splits a received telnet stream, chunk by chunk, into data, option
// commands and sub-negotiations (option byte first, IAC undoubled).
class Decoder {
 public:
  // A sub-negotiation still without IAC SE after this many bytes is dropped
  // and what follows is data again: a broken peer cannot grow our memory.
  static constexpr std::size_t kMaxSubnegotiation = 256;

  std::function<void(std::string_view data)> on_data;
  std::function<void(std::uint8_t verb, std::uint8_t option)> on_command;
  std::function<void(std::string_view payload)> on_subnegotiation;

  void feed(std::string_view bytes);
  // Forgets a half-read command, for a new connection.
  void reset() {
    state_ = State::data;
    payload_.clear();
  }

 private:
  enum class State { data, iac, verb, sub, sub_iac };
  void iac_byte(std::uint8_t byte);
  void sub_byte(std::uint8_t byte);

  State state_ = State::data;
  std::uint8_t verb_ = 0;
  std::string payload_;
};

}  // namespace serial::telnet
