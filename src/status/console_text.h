#pragma once

#include <string>
#include <string_view>

namespace status {

// Characters of a client's text that a console line shows at most.
inline constexpr std::size_t kShownRequestChars = 200;

// A client's text made safe for one line of standard output: its first
// kShownRequestChars characters (then "..." when there were more), every
// control byte written as \xNN, so no client can begin a line of its own
// or drive the terminal. The text is UTF-8 already.
std::string console_text(std::string_view text);

}  // namespace status
