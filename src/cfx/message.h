#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace cfx {

// Which messages may go when the outbox is full: heartbeats first, then the
// station's other messages; a module's never.
enum class MessageKind { heartbeat, station, test };

// One CFX message before its envelope: its name ("CFX.Heartbeat", ...) and
// its body as CFX's JSON has it.
struct Message {
  std::string name;
  nlohmann::ordered_json body;
  MessageKind kind = MessageKind::station;
};

}  // namespace cfx
