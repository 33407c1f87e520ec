#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace line {

class LineDb;

// A station silent this long is shown as gone quiet (it beats every 5 s).
inline constexpr std::int64_t kQuietMs = 15000;

// Every station with its state, its slots and its tested / passed /
// first-pass figures since `since_ms`:
// {"now_ms", "now", "since", "stations": [station...]}.
nlohmann::ordered_json stations_json(LineDb& db, std::int64_t now_ms, std::int64_t since_ms);

// One station's state and slots, as an event carries it; nothing when the
// station has no row.
std::optional<nlohmann::ordered_json> station_state_json(LineDb& db, const std::string& fac_sid,
                                                         const std::string& host, std::int64_t now_ms);

}  // namespace line
