#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "results/record_writer.h"
#include "results/results_store.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"

namespace testsupport {

// The parts of a record the tests vary; the rest is a plausible module's.
struct RecordSpec {
  RecordSpec(std::string id = "", std::string family = "KAV200-L7", int slot = 1, std::string verdict = "PASS",
             int rf_passes = 1, std::string start = "2026-12-16T10:15:02.123+01:00",
             std::optional<std::string> failing_key = std::nullopt, std::optional<std::string> error_key = std::nullopt)
      : id(std::move(id)),
        family(std::move(family)),
        slot(slot),
        verdict(std::move(verdict)),
        rf_passes(rf_passes),
        start(std::move(start)),
        failing_key(std::move(failing_key)),
        error_key(std::move(error_key)) {}

  std::string id;
  std::string family;
  int slot;
  std::string verdict;
  int rf_passes;
  std::string start;
  std::optional<std::string> failing_key;    // a FAIL's step
  std::optional<std::string> error_key;      // an ERROR's step, with code E03
  std::vector<std::optional<double>> txpwr;  // values of the item "txpwr", limits 15 to 20, pass 1 then 2
};

nlohmann::ordered_json make_record(const RecordSpec& spec);

// Tests of five modules, for the yield by module: A passes at once, B fails
// then passes (both with the empty serial number of a slot that no line
// controller named), C fails twice (under two MACs, one serial number) and is then
// refused by the retest limit, D is only refused by the MES check, E has
// A's MAC but a serial number of its own. The first starts at `first_ms`
// (ms since the epoch), the others up to two hours later, out of time order.
std::vector<nlohmann::ordered_json> module_yield_records(std::int64_t first_ms);

// Writes the record as DIR/NAME.json and gives the path.
std::string write_record(const TempDir& dir, const std::string& name, const nlohmann::ordered_json& record);

// A database for one test: a SQLite file in a scratch directory or a
// database on a PostgreSQL server the test started.
class TestDatabase {
 public:
  explicit TestDatabase(const std::string& kind);
  const std::string& url() const { return url_; }
  PgServer* server() { return server_.get(); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::unique_ptr<PgServer> server_;
  std::string url_;
};

// The kinds of database the store tests run on.
inline const std::vector<std::string> kDatabaseKinds = {"sqlite", "postgresql"};

// GTEST_SKIP's reason when a kind cannot run here; empty when it can.
std::string skip_reason(const std::string& kind);

// A writer's options for a test: the database and record folder given, and
// retries quick enough that a test sees them.
results::RecordWriter::Options quick_writer_options(const std::string& url, const std::string& record_dir);

// The rows of a table; -1 when it cannot be counted.
long long row_count(results::ResultsStore& store, const std::string& table);

}  // namespace testsupport
