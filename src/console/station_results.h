#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/ordered_map.h"

namespace results {
class RecordWriter;
}

namespace console {

// Where the station's test records go after their file: the results
// database (setting results_db of common_conf; relative SQLite paths count
// from the working directory), through a writer thread, and the list of
// this start-up's records for the Yield tab.
class StationResults {
 public:
  // Starts the writer, which first stores the record files the database
  // lacks; results::StoreError for a setting that names no database.
  StationResults(const std::filesystem::path& workdir, const common::Settings& dut_config);
  ~StationResults();

  // A record file was written (any thread); `path` relative to the working
  // directory. A file that cannot be read is left to the writer to report.
  void record_written(const std::string& path);

  std::vector<nlohmann::ordered_json> records() const;
  const std::string& db_url() const { return db_url_; }
  results::RecordWriter& writer() { return *writer_; }

 private:
  std::filesystem::path workdir_;
  std::string db_url_;
  std::unique_ptr<results::RecordWriter> writer_;
  mutable std::mutex mutex_;  // guards records_
  std::vector<nlohmann::ordered_json> records_;
};

}  // namespace console
