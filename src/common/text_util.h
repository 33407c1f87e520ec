#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

// Blanks as a settings file or an operator's input may carry them.
inline constexpr std::string_view kBlanks = " \t\r\n\f\v";

// The text without any of `chars` at both ends.
std::string strip(std::string_view text, std::string_view chars = kBlanks);
std::string rstrip(std::string_view text);
std::string to_lower(std::string_view text);  // ASCII letters only
std::string to_upper(std::string_view text);  // ASCII letters only
bool contains(std::string_view text, std::string_view part);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// The pieces between the separators ("a,,b" gives "a", "", "b"; "" gives "").
std::vector<std::string> split(std::string_view text, char separator);
std::vector<std::string> split(std::string_view text, std::string_view separator);
// The parts from index `from` on with `separator` between them; "" when none.
std::string join(const std::vector<std::string>& parts, std::string_view separator, std::size_t from = 0);

// The bytes as UTF-8 text with every byte that is no part of a valid
// sequence dropped.
std::string utf8_drop_invalid(std::string_view bytes);

// Number of characters of a UTF-8 text (not bytes).
std::size_t utf8_length(std::string_view text);

// printf-style formatting into a string.
std::string format_text(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// The text left-aligned and padded with blanks to `str_len` characters; a
// longer text comes back whole.
std::string fullfil_str(std::string_view logstr, std::size_t str_len = 10);

}  // namespace common
