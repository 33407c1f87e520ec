#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Numbers of files, logs and wire texts in the "C" form, whatever the user's
// locale: a station PC set up for German must still read 1.5 as one and a half.

// A decimal number: optional sign, digits with an optional fraction and
// exponent, blanks around; the words inf, infinity and nan too. Nothing for
// anything else (hexadecimal, a comma, trailing junk, out of range).
std::optional<double> parse_decimal(std::string_view text);
// A whole number in decimal: optional sign, blanks around; nothing when it
// does not fit.
std::optional<long long> parse_whole(std::string_view text);
// A hexadecimal number of at most 64 bits: "0x" or "0X" optional, blanks
// around; nothing for anything else (a sign, "0x" alone, too many digits).
std::optional<std::uint64_t> parse_hex(std::string_view text);
// An unsigned number of at most 64 bits as a C literal writes it: "0x" and
// hexadecimal digits, a leading 0 and octal digits, or decimal digits; no
// sign, no blanks. The tools' addresses and words take this form.
std::optional<std::uint64_t> parse_literal(std::string_view text);
// "0x" and lower-case hexadecimal digits, at least `digits` of them (printf's
// "0x%0<digits>x").
std::string hex_text(std::uint64_t value, int digits = 1);
// As printf's "%.<decimals>f" gives it in the "C" locale.
std::string fixed_text(double value, int decimals = 6);

// Qt switches the C library to the user's locale when an application object
// is made; every program calls this right after, so that nothing it prints or
// reads through the C library takes a comma for the decimal point.
void use_c_numbers();

// A number as the shortest decimal that reads back to it, laid out as the
// classic repr does: a whole number with ".0" (60.0, -0.5), scientific below
// 1e-4 and from 1e16 on (1e-05, 1e+16); "nan", "inf", "-inf".
std::string number_text(double value);

}  // namespace common
