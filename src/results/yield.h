#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "results/yield_math.h"

namespace results {

class ResultsStore;

// Which records the figures count: started at or after `since_ms` (ms since
// the epoch; all without it), of `family` (all when empty).
struct YieldFilter {
  std::optional<std::int64_t> since_ms;
  std::string family;
};

// "YYYY-MM-DD" (local midnight) or an ISO 8601 time, as ms since the epoch;
// nothing when the text is neither.
std::optional<std::int64_t> parse_since(const std::string& text);

// The figures of the stored records: one query for the counts, one for the
// failing steps. StoreError when the database fails.
YieldFigures query_yield(ResultsStore& store, const YieldFilter& filter);
// An RF item's stored figures (its values in start order), in one query.
RfFigures query_rf_item(ResultsStore& store, const std::string& item, const YieldFilter& filter);

// The same figures from record objects held in memory; objects that are not
// records are left out.
YieldFigures yield_of_records(const std::vector<nlohmann::ordered_json>& records, const YieldFilter& filter);
RfFigures rf_item_of_records(const std::vector<nlohmann::ordered_json>& records, const std::string& item,
                             const YieldFilter& filter);

}  // namespace results
