#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

// The local time that opens an entry of kav-modsim's log
// ("2026-12-16 02:15:10.217 slot 1: reset"); nothing for another line.
inline std::optional<std::chrono::system_clock::time_point> modsim_log_time(const std::string& line) {
  std::tm local{};
  int millis = 0;
  if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &local.tm_year, &local.tm_mon, &local.tm_mday, &local.tm_hour,
                  &local.tm_min, &local.tm_sec, &millis) != 7)
    return std::nullopt;
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(millis);
}
