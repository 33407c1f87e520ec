#pragma once

#include <string_view>

namespace common {

// Writes the text and a line end to standard output as one piece, so lines
// of slots running in parallel never interleave; any error is ignored.
void try_print(std::string_view log_str);

}  // namespace common
