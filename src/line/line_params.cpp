/*
 * Turns a request's raw parameters into a checked Query or throws a ParamError that starts with
 * the parameter's name. Unknown names are refused first, then each known one is fetched at most
 * once and tested before it is stored. The caller passes in the current time, so the default start
 * and both limits on `since` rest on one instant.
 */
#include "line/line_params.h"

#include <algorithm>

#include "line/line_time.h"
#include "results/yield.h"

namespace line {

namespace {

// Has to be 64-bit: 31 days are 2678400000 ms, more than a 32-bit int holds.
constexpr std::int64_t kDayMs = 86400000;

// Family names and RF item names: letters, digits and a few marks, short.
bool plain_name(const std::string& text, std::size_t max_size, const std::string& marks) {
  // Empty text is refused, so an empty family in a Query can only mean that none was given.
  if (text.empty() || text.size() > max_size) return false;
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           marks.find(c) != std::string::npos;
  });
}

std::optional<std::string> single(const Params& params, const std::string& name) {
  const auto [first, last] = params.equal_range(name);
  if (first == last) return std::nullopt;
  // Params is a multimap, so a repeated name is a range of two or more; it is an error rather than
  // a silent choice of one value.
  if (std::next(first) != last) throw ParamError(name + ": given more than once");
  return first->second;
}

}  // namespace

Query checked_query(const Params& params, const std::vector<std::string>& allowed, std::int64_t now, bool needs_item) {
  for (const auto& [name, value] : params) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      throw ParamError(name + ": no such parameter here");
    }
  }
  Query query;
  query.now_ms = now;
  query.since_ms = local_midnight(now);
  if (const auto since = single(params, "since")) {
    const auto ms = results::parse_since(*since);
    if (!ms) throw ParamError("since: not an ISO 8601 date or date-time: " + *since);
    if (*ms > now) throw ParamError("since: in the future");
    if (*ms < now - kMaxSinceDays * kDayMs) {
      throw ParamError("since: at most " + std::to_string(kMaxSinceDays) + " days back");
    }
    query.since_ms = *ms;
  }
  if (const auto family = single(params, "family")) {
    if (!plain_name(*family, 32, "-_")) throw ParamError("family: not a chip family name");
    query.family = *family;
  }
  if (const auto item = single(params, "item")) {
    if (!plain_name(*item, 64, "-_.:/ ")) throw ParamError("item: not an RF item name");
    query.item = *item;
  } else if (needs_item) {
    throw ParamError("item: required");
  }
  return query;
}

}  // namespace line
