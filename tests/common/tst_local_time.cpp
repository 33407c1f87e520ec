#include "common/local_time.h"

#include <gtest/gtest.h>

namespace {

// Back through mktime, which reads the same time zone, every field must
// give the same instant: a wrong zone, a UTC conversion or an unfilled
// result would not.
TEST(LocalTime, GivesTheInstantBackThroughMktime) {
  for (const std::time_t seconds :
       {std::time_t{86400}, std::time_t{1'700'000'000}, std::time_t{1'720'000'000}, std::time(nullptr)}) {
    std::tm local = common::local_tm(seconds);
    EXPECT_GE(local.tm_year, 70) << seconds;
    EXPECT_EQ(std::mktime(&local), seconds) << seconds;
  }
}

}  // namespace
