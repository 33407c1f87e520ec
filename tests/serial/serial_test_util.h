#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "serial/pipe_wire.h"

namespace serialtest {

using Clock = std::chrono::steady_clock;

// Milliseconds since start.
inline long long since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The 256 byte values in order.
inline std::string all_bytes() {
  std::string out;
  for (int i = 0; i < 256; ++i) out += static_cast<char>(i);
  return out;
}

// The device end's events until it has been quiet for `quiet`, as text:
// "data <bytes>" (runs joined), "dtr on", "rts off", "rate 460800".
inline std::vector<std::string> device_events(serial::PipeWire& wire,
                                              std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) {
  using Kind = serial::PipeWire::Event::Kind;
  std::vector<std::string> seen;
  while (auto event = wire.next_event(quiet)) {
    switch (event->kind) {
      case Kind::data:
        if (!seen.empty() && seen.back().rfind("data ", 0) == 0) {
          seen.back() += event->data;
        } else {
          seen.push_back("data " + event->data);
        }
        break;
      case Kind::dtr:
        seen.push_back(std::string("dtr ") + (event->level ? "on" : "off"));
        break;
      case Kind::rts:
        seen.push_back(std::string("rts ") + (event->level ? "on" : "off"));
        break;
      case Kind::baudrate:
        seen.push_back("rate " + std::to_string(event->baudrate));
        break;
    }
  }
  return seen;
}

}  // namespace serialtest
