#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace line {

// A request parameter that is missing, unknown or malformed; the message
// says which and why (the answer's 400).
class ParamError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// How far back `since` may reach: bounds the rows one request reads.
inline constexpr int kMaxSinceDays = 31;
// Ranges up to this long get the per-hour and per-module figures, which
// read the records themselves; longer ones read the day counts only.
inline constexpr std::int64_t kDetailRangeMs = 48LL * 3600 * 1000;

using Params = std::multimap<std::string, std::string>;

// What one request asks for, checked.
struct Query {
  std::int64_t since_ms = 0;
  std::int64_t now_ms = 0;
  std::string family;  // empty: every family
  std::string item;    // /api/rf only
};

// Checks the parameters against those the path takes (each at most once):
// `since` an ISO 8601 date (local midnight) or date-time, within
// kMaxSinceDays and not after now, today's local midnight without it;
// `family` a family name; `item` an RF item name, required when `needs_item`.
Query checked_query(const Params& params, const std::vector<std::string>& allowed, std::int64_t now_ms,
                    bool needs_item = false);

}  // namespace line
