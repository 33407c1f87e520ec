#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

#include "line/line_params.h"

namespace line {

class LineDb;

// The newest figures an RF answer lists.
inline constexpr std::size_t kRfPoints = 500;
// The most figures the statistics of one answer cover, the newest of the
// range: bounds a request's work (Cpk needs far fewer).
inline constexpr std::size_t kRfFigureCap = 20000;

// An RF item's figures since `since` against the newest limits: count, mean,
// sigma and Cpk over all and by station of the newest `cap` figures
// ("capped" when there were more, "from" the oldest covered), and the newest
// kRfPoints values in start order: {"item", "family", "since", "now", "low",
// "high", "count", "mean", "sigma", "cpk", "capped", "from", "stations":
// [...], "points": [...]}.
nlohmann::ordered_json rf_json(LineDb& db, const Query& query, std::size_t cap = kRfFigureCap);

}  // namespace line
