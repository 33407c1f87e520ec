#include "common/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using common::json_too_deep_line;

TEST(JsonDepth, CountsBracketsOutsideStrings) {
  struct Case {
    std::string text;
    int max_depth;
    int line;
  } cases[] = {
      {R"({"a":[1,{"b":2}]})", 3, 0},
      {R"({"a":[1,{"b":2}]})", 2, 1},
      {"{\n\"a\":\n[[1]]}", 2, 3},                  // the line of the first bracket past the bound
      {R"({"s":"[[[[{{{{"})", 1, 0},                // brackets inside a string do not count
      {R"({"s":"\"[[[[", "t":[]})", 2, 0},           // nor after an escaped quote
      {R"([][][][][])", 1, 0},                       // siblings do not add up
      {"]]]]{", 1, 0},                               // stray closers do not go below zero
      {"", 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(json_too_deep_line(c.text, c.max_depth), c.line) << c.text;
}

TEST(JsonDepth, MillionLevelsWithoutRecursion) {
  const std::string deep = std::string(1500000, '[') + std::string(1500000, ']');
  EXPECT_EQ(json_too_deep_line(deep), 1);
  EXPECT_EQ(json_too_deep_line(std::string(64, '[') + std::string(64, ']')), 0);
}

}  // namespace
