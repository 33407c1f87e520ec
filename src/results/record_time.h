#pragma once

#include <chrono>
#include <string>

namespace results {

// The local time as ISO 8601 with milliseconds and the local offset
// ("2026-12-16T10:15:02.123+01:00", "+00:00" for UTC).
std::string iso_time(std::chrono::system_clock::time_point when);

// Seconds rounded to milliseconds, as the record carries durations.
double rounded_seconds(std::chrono::steady_clock::duration elapsed);

}  // namespace results
