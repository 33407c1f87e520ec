/*
 * Checks that minutes and seconds come out zero-padded in brackets, 9:03:07 giving "[03:07]", with
 * the hour left out.
 */
#include "console/time_prefix.h"

#include <gtest/gtest.h>

namespace {

TEST(TimePrefix, MinutesAndSecondsTwoDigitsEachWithoutTheHour) {
  std::tm at{};
  at.tm_hour = 9;
  at.tm_min = 3;
  at.tm_sec = 7;
  EXPECT_EQ(console::minute_second_prefix(at), "[03:07]");
  at.tm_hour = 12;
  at.tm_min = 7;
  at.tm_sec = 45;
  EXPECT_EQ(console::minute_second_prefix(at), "[07:45]");
}

}  // namespace
