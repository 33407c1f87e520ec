#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/ordered_map.h"
#include "results/yield_tally.h"

namespace results {
class AttemptLookup;
class RecordWriter;
struct ModuleKeys;
}  // namespace results

namespace console {

// Where the station's test records go after their file: the results
// database (setting results_db of common_conf; relative SQLite paths count
// from the working directory), through a writer thread, and the running
// yield figures of this start-up's records for the Yield tab.
class StationResults {
 public:
  // Starts the writer, which first stores the record files the database
  // lacks; results::StoreError for a setting that names no database.
  // `on_link` hears when the database goes away and comes back (writer thread).
  StationResults(const std::filesystem::path& workdir, const common::Settings& dut_config,
                 std::function<void(bool up, const std::string& why)> on_link = {});
  ~StationResults();

  // A record file was written (any thread); `path` relative to the working
  // directory. A file that cannot be read is left to the writer to report.
  void record_written(const std::string& path);

  // The module's tests, refusals left out: those of the results database
  // and this station's records not yet stored there (any thread); nothing
  // when the database gave no answer within `bound`.
  std::optional<int> attempts(const results::ModuleKeys& keys,
                              std::chrono::milliseconds bound = std::chrono::seconds(5));

  // This start-up's figures, each taken under the lock (any thread).
  long long record_count() const;
  results::YieldFigures figures() const;
  results::RfFigures rf_item(const std::string& item) const;
  std::vector<std::string> rf_items() const;
  // RF figures held for the chart: bounded, whatever was tested.
  std::size_t values_held() const;
  const std::string& db_url() const { return db_url_; }
  results::RecordWriter& writer() { return *writer_; }

 private:
  std::filesystem::path workdir_;
  std::string db_url_;
  std::unique_ptr<results::RecordWriter> writer_;
  // A record written here, as the retest count needs it until it is stored.
  struct Unstored {
    std::string record_id;
    std::optional<std::string> mac, serial_number;
  };

  std::unique_ptr<results::AttemptLookup> lookup_;
  mutable std::mutex mutex_;  // guards tally_ and unstored_
  results::YieldTally tally_;
  std::unordered_map<std::string, Unstored> unstored_;  // by file name
};

}  // namespace console
