/*
 * Pins the small text helpers by example: padding, stripping, case, replacing, splitting, joining
 * and dropping broken UTF-8. Empty parts, empty input and multi-byte characters get cases of their
 * own.
 */
#include "common/text_util.h"

#include <gtest/gtest.h>

namespace {

using common::fullfil_str;

TEST(FullfilStr, PadsToWidthAndNeverCuts) {
  EXPECT_EQ(fullfil_str("abc", 6), "abc   ");
  EXPECT_EQ(fullfil_str("abc"), "abc       ");
  EXPECT_EQ(fullfil_str("", 3), "   ");
  EXPECT_EQ(fullfil_str("abcdef", 6), "abcdef");
  EXPECT_EQ(fullfil_str("abcdefgh", 4), "abcdefgh");
  // The two bytes C2 B5 are one character, so with the A there are two of four and two spaces
  // follow. The literal is split because A is a hex digit and would be read into the escape.
  EXPECT_EQ(fullfil_str("\xC2\xB5"
                        "A",
                        4),
            "\xC2\xB5"
            "A  ");  // counts characters, not bytes
}

TEST(TextUtil, StripAndCase) {
  EXPECT_EQ(common::strip(" \t a b \r\n"), "a b");
  EXPECT_EQ(common::strip(" \t "), "");
  EXPECT_EQ(common::strip(";;a;b;", ";"), "a;b");  // inner ones stay
  EXPECT_EQ(common::to_upper("kav320-a"), "KAV320-A");
  EXPECT_EQ(common::to_lower("PORT1"), "port1");
  EXPECT_EQ(common::replace_all("a\nb\n", "\n", "\r\n"), "a\r\nb\r\n");
  EXPECT_EQ(common::split("a,,b,", ','), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(common::split("", ','), std::vector<std::string>{""});
  EXPECT_EQ(common::utf8_drop_invalid("a\xff\xc3\xa9\xe2\x82"
                                      "b"),
            "a\xc3\xa9"
            "b");  // a stray byte and a cut sequence go
}

TEST(TextUtil, Join) {
  const std::vector<std::string> parts{"a", "", "b"};
  EXPECT_EQ(common::join(parts, ","), "a,,b");
  // The third argument is the index of the first part to join; from 1 the empty part and "b"
  // remain. An index at or past the end gives an empty string.
  EXPECT_EQ(common::join(parts, ", ", 1), ", b");
  EXPECT_EQ(common::join(parts, ",", 2), "b");
  EXPECT_EQ(common::join(parts, ",", 3), "");
  EXPECT_EQ(common::join(parts, ",", 9), "");
  EXPECT_EQ(common::join({}, ","), "");
  EXPECT_EQ(common::join(common::split("x;y", ';'), ";"), "x;y");
}

}  // namespace
