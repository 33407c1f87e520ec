#pragma once

#include <ctime>

namespace common {

// The calendar time of `seconds` in the computer's time zone, on every
// system the station builds for; thread-safe, unlike std::localtime.
std::tm local_tm(std::time_t seconds);

}  // namespace common
