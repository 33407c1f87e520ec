#pragma once

#include <nlohmann/json.hpp>

#include "line/line_params.h"

namespace line {

class LineDb;

// Each family's tested / passed counts and its slots' since the query's
// `since`; for ranges up to kDetailRangeMs also the first-pass yield by
// module and the counts by hour from `since`:
// {"since", "now", "families": [{"family", ...}]}.
nlohmann::ordered_json yield_json(LineDb& db, const Query& query);

// Each family's failing steps, most frequent first, with their share of the
// failed tests: {"since", "now", "families": [{"family", "failed", "steps"}]}.
nlohmann::ordered_json pareto_json(LineDb& db, const Query& query);

}  // namespace line
