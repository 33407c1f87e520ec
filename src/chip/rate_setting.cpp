#include "chip/rate_setting.h"

#include <charconv>
#include <stdexcept>
#include <string>

#include "common/text_util.h"

namespace chip {

namespace {

[[noreturn]] void refuse(std::string_view what, std::string_view text) {
  throw std::invalid_argument(std::string(what) + ": \"" + std::string(text) +
                              "\" is not a rate (a whole number above 0 is needed)");
}

}  // namespace

std::optional<int> positive_whole_number(std::string_view text) {
  const std::string digits = common::strip(text);
  // from_chars takes a leading '-' but no '+'; a sign is no digit here
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  int value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (error != std::errc() || stop != end || value <= 0) return std::nullopt;
  return value;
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
