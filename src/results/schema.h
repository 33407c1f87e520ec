#pragma once

#include <string>
#include <vector>

namespace results {

// The statements that bring a results database from version - 1 to version:
// those for both kinds, then the kind's own.
struct SchemaStep {
  int version;
  std::vector<std::string> statements;
  std::vector<std::string> sqlite;
  std::vector<std::string> postgresql;
};

// Every step from an empty database on, in order; the last one's version is
// the schema this station writes.
const std::vector<SchemaStep>& schema_steps();

int current_schema_version();

// The UTC day of a record's start (days since 1970-01-01, rounded down), as
// the day counts have it.
long long day_of(long long start_ms);
inline constexpr long long kDayMs = 86'400'000;

}  // namespace results
