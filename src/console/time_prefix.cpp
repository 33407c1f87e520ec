/*
 * Puts minutes and seconds, two digits each, in brackets: 14:05:09 gives [05:09], from a given
 * time or from the clock.
 */
#include "console/time_prefix.h"

#include <chrono>
#include <cstdio>

#include "common/local_time.h"

namespace console {

std::string minute_second_prefix(const std::tm& local) {
  char text[16];
  std::snprintf(text, sizeof text, "[%02d:%02d]", local.tm_min, local.tm_sec);
  return text;
}

std::string minute_second_prefix_now() {
  return minute_second_prefix(common::local_tm(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
}

}  // namespace console
