// Any bytes as a line-view request's parameters, one "name=value" a line:
// a checked query within its bounds, or a ParamError; never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "line/line_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  line::Params params;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string field = text.substr(at, end - at);
    const auto equals = field.find('=');
    params.emplace(field.substr(0, equals), equals == std::string::npos ? "" : field.substr(equals + 1));
    at = end + 1;
  }
  const std::int64_t now = 1797750000000;
  try {
    const line::Query query = line::checked_query(params, {"since", "family", "item"}, now, true);
    if (query.since_ms > now || query.since_ms < now - line::kMaxSinceDays * 86400000LL) std::abort();
    if (query.item.empty() || query.item.size() > 64 || query.family.size() > 32) std::abort();
  } catch (const line::ParamError&) {
    // refused, with its message
  }
  return 0;
}
