#pragma once

#include <optional>
#include <string_view>

namespace chip {

// A whole number above 0 with nothing but blanks around it, read the same
// whatever the C locale; nothing for any other text or one too large.
std::optional<int> positive_whole_number(std::string_view text);

// The rate a setting or option names (`key`, for example load_ram_baud or
// --baud). Anything but a whole number above 0 throws std::invalid_argument
// naming the key and the text.
int parse_baud(std::string_view text, std::string_view key);

// `baud` when it is above 0; otherwise throws std::invalid_argument naming
// `what` (where the rate came from).
int require_baud(int baud, std::string_view what);

}  // namespace chip
