#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace line {

class LineDb;

// A station silent this long is shown as gone quiet (it beats every 5 s).
inline constexpr std::int64_t kQuietMs = 15000;

// Every station with its state, its slots and its tested / passed /
// first-pass figures since `since_ms`:
// {"now_ms", "now", "since", "stations": [station...]}.
nlohmann::ordered_json stations_json(LineDb& db, std::int64_t now_ms, std::int64_t since_ms);

using StationKey = std::pair<std::string, std::string>;  // fac_sid, host

// The stations' state and slots, as events carry them, in one query for
// them all; those without a row are left out.
std::vector<nlohmann::ordered_json> station_states_json(LineDb& db, const std::set<StationKey>& stations,
                                                        std::int64_t now_ms);

}  // namespace line
