#pragma once

#include <functional>
#include <string_view>

namespace common {

// Writes the text and a line end to standard output as one piece, so lines
// of slots running in parallel never interleave; any error is ignored.
void try_print(std::string_view log_str);

// Hands try_print's lines to `sink` instead of standard output; an empty
// sink gives them back to standard output. For a tool that prints the
// figures these lines repeat in its own words. The sink runs under the lock
// that orders the lines, so it must not print through try_print itself.
// Gives the sink it replaces.
std::function<void(std::string_view)> set_print_sink(std::function<void(std::string_view)> sink);

}  // namespace common
