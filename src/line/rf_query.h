#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

#include "line/line_params.h"

namespace line {

class LineDb;

// The newest figures an RF answer lists (the statistics cover them all).
inline constexpr std::size_t kRfPoints = 500;

// An RF item's figures since `since` against the newest limits: count, mean,
// sigma and Cpk over all and by station, and the newest kRfPoints values in
// start order: {"item", "family", "since", "now", "low", "high", "count",
// "mean", "sigma", "cpk", "stations": [...], "points": [...]}.
nlohmann::ordered_json rf_json(LineDb& db, const Query& query);

}  // namespace line
