#pragma once

#include <string>
#include <string_view>

namespace common {

// Deepest nesting of arrays and objects any JSON the station reads may have
// (records, requests, scenarios, profiles): ours need fewer than ten levels,
// and a bound keeps every later walk of the value (dump, copy) shallow.
inline constexpr int kMaxJsonDepth = 64;

// Where JSON text nests deeper than `max_depth`: the 1-based line of the
// first bracket past the bound, or 0 when the text stays within it. Scans
// without recursion and skips brackets inside strings, so it is safe on any
// input; call it before parsing text from outside.
int json_too_deep_line(std::string_view text, int max_depth = kMaxJsonDepth);

// Throws FileError naming `file` and that line when the text nests deeper
// than kMaxJsonDepth.
void refuse_deep_json(std::string_view text, const std::string& file);

}  // namespace common
