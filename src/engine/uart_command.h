#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/slot_log.h"
#include "serial/serial_port.h"

namespace engine {

// The patterns of a target text: "<a>;<b>" gives a and b, "<a>" and "a" give a.
std::vector<std::string> target_patterns(const std::string& target);

// Sends `cmd_str` with CR LF (nothing when empty) and collects what arrives
// until every pattern of `pattern` occurred, ignoring case, or `ser_tout`
// seconds (a whole number, as text) have passed; throws when it is none.
// `delay` seconds are waited after each read that brought data. `frame`,
// when given, gets two report lines for each pattern found. Returns (found,
// received text).
std::pair<bool, std::string> uart_send_command(serial::SerialPort& ser, const std::string& cmd_str,
                                               const std::string& pattern, const std::string& ser_tout = "1",
                                               double delay = 1, std::optional<int> baud = std::nullopt,
                                               common::SlotLog* frame = nullptr);

}  // namespace engine
