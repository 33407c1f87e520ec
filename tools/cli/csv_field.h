#pragma once

#include <string>

namespace cli {

// A field as CSV (RFC 4180) wants it: quoted when it holds a comma, a quote
// or a line end, a quote doubled.
std::string csv_field(const std::string& text);

}  // namespace cli
