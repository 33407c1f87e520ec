/*
 * Checks the conversions between text and numbers in both directions. Tables pair an input with
 * the value expected of a parser, where {} means the text is refused, and the writers are compared
 * with exact strings. The last test switches the C library to a decimal comma and repeats some
 * conversions, which must come out as before.
 */
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/scoped_locale.h"

namespace {

TEST(Numbers, DecimalsAndWholes) {
  // Blanks around a number are accepted, but not between sign and digits. An infinity spelled out
  // is a value, while "1e999", which overflows a double, is refused.
  const std::pair<const char*, std::optional<double>> decimals[] = {
      {" -380", -380.0}, {"1e3", 1000.0}, {" 5 ", 5.0}, {"+1.5", 1.5}, {".5", 0.5}, {"-inf", -HUGE_VAL}, {"1.5x", {}},
      {"1,5", {}},       {"0x10", {}},    {"", {}},     {"1e", {}},    {"e5", {}},  {"1e999", {}},       {"- 1", {}},
  };
  for (const auto& [text, value] : decimals) EXPECT_EQ(common::parse_decimal(text), value) << text;
  // NaN compares unequal even to itself, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(*common::parse_decimal("nan")));

  // Both ends of the 64-bit range are covered. The lowest value is written as a subtraction
  // because 9223372036854775808 alone does not fit a long long.
  const std::pair<const char*, std::optional<long long>> wholes[] = {
      {"42", 42},
      {" -7 ", -7},
      {"+3", 3},
      {"9223372036854775807", 9223372036854775807LL},
      {"-9223372036854775808", -9223372036854775807LL - 1},
      {"9223372036854775808", {}},
      {"1.0", {}},
      {"12a", {}},
      {"", {}},
      {"-", {}},
  };
  for (const auto& [text, value] : wholes) EXPECT_EQ(common::parse_whole(text), value) << text;
}

TEST(Numbers, Hexadecimal) {
  const std::pair<const char*, std::optional<std::uint64_t>> hex[] = {
      {"1f", 0x1F},
      {"0x1F", 0x1F},
      {" 0X1f ", 0x1F},
      {"0", 0},
      {"0xffffffffffffffff", 0xFFFFFFFFFFFFFFFFULL},
      {"0x00000000000000001", 1},   // 17 digits, leading zeros
      {"0x10000000000000000", {}},  // 17 digits, beyond 64 bits
      {"", {}},
      {"  ", {}},
      {"0x", {}},
      {"g1", {}},
      {"1g", {}},
      {"0x 1", {}},
      {"+1", {}},
      {"-1", {}},
      {"0x0x1", {}},
      {"1 2", {}},
  };
  for (const auto& [text, value] : hex) EXPECT_EQ(common::parse_hex(text), value) << text;

  EXPECT_EQ(common::hex_text(0), "0x0");
  EXPECT_EQ(common::hex_text(0xABCDEF), "0xabcdef");
  EXPECT_EQ(common::hex_text(0xFFFFFFFFFFFFFFFFULL), "0xffffffffffffffff");
  // The second argument is the least number of digits, not counting the prefix: 0x40000 has five,
  // so a width of 8 puts three zeros in front.
  EXPECT_EQ(common::hex_text(0x5, 2), "0x05");
  EXPECT_EQ(common::hex_text(0x40000, 8), "0x00040000");
  EXPECT_EQ(common::hex_text(0x123, 2), "0x123");  // never cut
}

TEST(Numbers, CLiterals) {
  // Stricter than parse_hex: blanks around the literal are refused. A leading 0 selects octal, so
  // "010" is 8 and "08" is refused, 8 being no octal digit.
  const std::pair<const char*, std::optional<std::uint64_t>> literals[] = {
      {"4096", 4096},
      {"0x1640C8", 0x1640C8},
      {"0X1f", 0x1F},
      {"0", 0},
      {"010", 8},  // octal, as C reads it
      {"18446744073709551615", 0xFFFFFFFFFFFFFFFFULL},
      {"18446744073709551616", {}},
      {"08", {}},
      {"0x", {}},
      {"", {}},
      {" 1", {}},
      {"1 ", {}},
      {"+1", {}},
      {"-1", {}},
      {"12k", {}},
      {"x10", {}},
  };
  for (const auto& [text, value] : literals) EXPECT_EQ(common::parse_literal(text), value) << text;
}

TEST(Numbers, FixedTextIsPrintfInTheCLocale) {
  EXPECT_EQ(common::fixed_text(7), "7.000000");
  EXPECT_EQ(common::fixed_text(-0.05, 1), "-0.1");  // the binary value lies below -0.05
  // 0.25 is exact in binary, so this is a true tie between 0.2 and 0.3.
  EXPECT_EQ(common::fixed_text(0.25, 1), "0.2");    // ties to even
  EXPECT_EQ(common::fixed_text(-377.75, 2), "-377.75");
  EXPECT_EQ(common::fixed_text(HUGE_VAL), "inf");
}

TEST(Numbers, AGermanLocaleChangesNothing) {
  // as Qt does on a PC set up for German
  testsupport::ScopedLocale german(LC_ALL, "de_DE.UTF-8");
  ASSERT_TRUE(german.ok()) << "the locale de_DE.UTF-8 is missing: scripts/setup-deps generates it";
  // the C library now reads and writes a comma...
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 1.5);
  ASSERT_STREQ(printed, "1,5");
  // strtod stops at the point and returns 1. Without this proof that the locale took effect, the
  // checks below could pass while testing nothing.
  ASSERT_EQ(std::strtod("1.5", nullptr), 1.0);
  // ...and our numbers do not
  EXPECT_EQ(common::parse_decimal("1.5"), 1.5);
  EXPECT_EQ(common::parse_decimal("1,5"), std::nullopt);
  EXPECT_EQ(common::fixed_text(1.5, 1), "1.5");
  EXPECT_EQ(common::parse_whole("-380"), -380);
}

}  // namespace
