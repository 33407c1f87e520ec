/*
 * Accepts rates from 1 up to the largest int, given as text or as a number. parse_baud and
 * require_baud throw through refuse, so their messages have one form. positive_whole_number
 * returns nothing instead, which leaves the handling of bad text to its caller.
 */
#include "chip/rate_setting.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "common/numbers.h"
#include "common/text_util.h"

namespace chip {

namespace {

[[noreturn]] void refuse(std::string_view what, std::string_view text) {
  throw std::invalid_argument(std::string(what) + ": \"" + std::string(text) +
                              "\" is not a rate (a whole number above 0 is needed)");
}

}  // namespace

std::optional<int> positive_whole_number(std::string_view text) {
  // a sign is no part of a count, whatever the number reader takes
  const auto digit = text.find_first_not_of(common::kBlanks);
  // "+9600" and "-1" stop here at their sign and blank text at npos.
  if (digit == std::string_view::npos || text[digit] < '0' || text[digit] > '9') return std::nullopt;
  const auto value = common::parse_whole(text);
  if (!value || *value <= 0 || *value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*value);
}

int parse_baud(std::string_view text, std::string_view key) {
  const auto baud = positive_whole_number(text);
  if (!baud) refuse(key, text);
  return *baud;
}

int require_baud(int baud, std::string_view what) {
  if (baud <= 0) refuse(what, std::to_string(baud));
  return baud;
}

}  // namespace chip
