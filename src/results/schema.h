#pragma once

#include <string_view>
#include <vector>

namespace results {

// The statements that bring a results database from version - 1 to version.
struct SchemaStep {
  int version;
  std::vector<std::string_view> statements;
};

// Every step from an empty database on, in order; the last one's version is
// the schema this station writes. Statements run on SQLite and PostgreSQL.
const std::vector<SchemaStep>& schema_steps();

int current_schema_version();

}  // namespace results
