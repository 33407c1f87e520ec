#pragma once

#include <cstdint>
#include <string>

namespace line {

// Milliseconds since the epoch now.
std::int64_t now_ms();
// The ISO 8601 form with the local offset, as records write their times.
std::string iso_time(std::int64_t ms);
// The local midnight that starts the day of `ms` (this server's time zone).
std::int64_t local_midnight(std::int64_t ms);

}  // namespace line
