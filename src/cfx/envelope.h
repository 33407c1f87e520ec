#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "cfx/message.h"

namespace cfx {

// The version of CFX the station speaks.
inline constexpr char kCfxVersion[] = "2.1";

// ISO 8601 local time with milliseconds and the offset, as CFX's TimeStamp
// and every time in a body have it: "2026-12-20T01:02:03.456+01:00".
std::string cfx_time(std::chrono::system_clock::time_point when);

// A message in its envelope: MessageName, Version, TimeStamp, UniqueID,
// Source (the station's handle), Target null, RequestID null, MessageBody.
nlohmann::ordered_json envelope(const Message& message, const std::string& source, const std::string& unique_id,
                                const std::string& time_stamp);

// The AMQP subject of an envelope: "<Source>.<MessageName>".
std::string subject_of(const nlohmann::ordered_json& envelope);

}  // namespace cfx
