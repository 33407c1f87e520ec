/*
 * Converts between numbers and text, mostly with from_chars and to_chars, which ignore the locale.
 * The parsers accept a text only when the conversion consumes all of it, and give nullopt
 * otherwise. The signed ones take the sign off first and put it back on the result. number_text
 * rearranges the digits of the scientific form and reads its exponent with parse_whole.
 */
#include "common/numbers.h"

#include <algorithm>

#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>

#include "common/text_util.h"

namespace common {

namespace {

// The cast matters for bytes from 0x80 up: isdigit is undefined for negative values other than
// EOF.
bool is_digit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The result is a view into the caller's text and lives no longer than that.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The sign of a number, which from_chars takes only as "-".
std::string_view unsigned_part(std::string_view text, bool& negative) {
  negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return text;
}

// Digits alone in `base`, all of the text; nothing when they do not fit.
std::optional<std::uint64_t> unsigned_digits(std::string_view digits, int base) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // from_chars stops at the first character that is no digit of the base, so "12x" converts but
  // ends early and is refused by the comparison with the end.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool has_hex_prefix(std::string_view text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  const std::string_view t = unsigned_part(trimmed(text), negative);
  const std::string word = to_lower(t);
  if (word == "inf" || word == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (word == "nan") return negative ? -std::nan("") : std::nan("");
  // the plain decimal forms only: from_chars alone would also take "1e" as 1
  std::size_t i = 0, digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  // The count covers both sides of the point, so "5." and ".5" pass and "." alone does not.
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
  if (error != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return negative ? -value : value;
}

std::optional<long long> parse_whole(std::string_view text) {
  bool negative = false;
  const std::string_view t = unsigned_part(trimmed(text), negative);
  // Only one sign was taken off, so "+-5" arrives as "-5" and fails here.
  if (t.empty() || !is_digit(t.front())) return std::nullopt;
  // the magnitude as unsigned, so that the lowest value reads too
  unsigned long long magnitude = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), magnitude);
  if (error != std::errc() || end != t.data() + t.size()) return std::nullopt;
  constexpr unsigned long long kMax = 9223372036854775807ULL;
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  // The magnitude 9223372036854775808 has no positive long long, so the lowest value is built as
  // -kMax - 1 instead of by negation.
  if (negative) return magnitude == kMax + 1 ? (-static_cast<long long>(kMax) - 1) : -static_cast<long long>(magnitude);
  return static_cast<long long>(magnitude);
}

std::optional<std::uint64_t> parse_hex(std::string_view text) {
  std::string_view digits = trimmed(text);
  // "0x" alone leaves no digits, which unsigned_digits refuses.
  if (has_hex_prefix(digits)) digits.remove_prefix(2);
  return unsigned_digits(digits, 16);
}

std::optional<std::uint64_t> parse_literal(std::string_view text) {
  if (text.empty() || !is_digit(text.front())) return std::nullopt;
  if (has_hex_prefix(text)) return unsigned_digits(text.substr(2), 16);
  // "010" gives 8, "08" is refused because 8 is no octal digit, and a plain "0" takes this way too
  // and gives 0.
  if (text.front() == '0') return unsigned_digits(text, 8);
  return unsigned_digits(text, 10);
}

std::string hex_text(std::uint64_t value, int digits) {
  return format_text("0x%0*llx", digits, static_cast<unsigned long long>(value));
}

std::string fixed_text(double value, int decimals) {
  // The sign of a NaN is kept here, while number_text writes "nan" for either sign.
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // a double in fixed form has at most 309 digits before the point
  char buffer[512];
  // With 309 digits, a sign and the point, the buffer has room for 201 decimals at the largest
  // magnitudes.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

void use_c_numbers() {
  std::setlocale(LC_NUMERIC, "C");
}

std::string number_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // shortest round-trip digits, laid out the way the classic repr does:
  // fixed for exponents -4 to 15, scientific otherwise
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string sci(buffer, end);  // "-6.25e-01"
  const auto e = sci.find('e');
  const bool negative = sci[0] == '-';
  std::string digits = sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  // The text after the "e" has a sign and at least two digits; parse_whole takes "+01" as 1, where
  // from_chars would refuse the plus.
  const int exponent = static_cast<int>(*parse_whole(std::string_view(sci).substr(e + 1)));
  std::string out = negative ? "-" : "";
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      // 0.00625 has digits "625" and exponent -3: two zeros after "0." give "0.00625".
      out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
      // 60 has digits "6" and exponent 1: one zero fills the units, then ".0" gives "60.0".
      out += digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0') + ".0";
    } else {
      // 12.5 has digits "125" and exponent 1, so the point goes after the second digit.
      out += digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
             digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    return out;
  }
  out += digits.substr(0, 1);
  // A single digit gets no point: 1e16 becomes "1e+16", while 1.5e-7 becomes "1.5e-07".
  if (digits.size() > 1) out += "." + digits.substr(1);
  return out + format_text("e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
}

}  // namespace common
