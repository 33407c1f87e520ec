#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace soak {

using Time = std::chrono::system_clock::time_point;

// A module the emulator put into a slot, from its log.
struct Served {
  int slot = 0;
  int place = 0;  // 1, 2, ... in the slot's queue
  Time in;
  std::optional<Time> out;
};

// A verdict as the status service showed it.
struct SeenVerdict {
  int slot = 0;
  std::string status;  // "PASS" or "FAIL"
  std::string mac;     // empty when none was shown
  Time seen_at;
};

// A record, from its file or its database row.
struct Stored {
  std::string source;  // file name or "row <record_id>"
  int slot = 0;
  std::string mac;      // empty for null
  std::string verdict;  // "PASS", "FAIL", "ERROR"
  Time end;
};

// A log or report file under logs/, by its name.
struct TestFile {
  std::string path;
  std::string verdict;  // "PASS" or "FAIL"
  std::string mac;
  int slot = 0;  // a report's "DUT ID:"; 0 for a log
};

// Everything the soak compares, and what could not be read.
struct Evidence {
  std::vector<Served> served;
  std::vector<SeenVerdict> verdicts;
  std::vector<Stored> records;
  std::vector<Stored> rows;
  std::vector<TestFile> logs;
  std::vector<TestFile> reports;
  std::vector<std::string> unreadable;
};

// kav-modsim's "module N in" and "module N out" entries, in order.
std::vector<Served> read_served(const std::filesystem::path& modsim_log);
// ./record/*.json of the working directory (not its subfolders).
std::vector<Stored> read_records(const std::filesystem::path& workdir, std::vector<std::string>& unreadable);
// Every row of the records table of an SQLite database; throws
// std::runtime_error when the database cannot be read.
std::vector<Stored> read_rows(const std::filesystem::path& database);
// Log files below logs/ (the report folders aside) and report files; a
// file whose name is not a test's goes to `unreadable`.
std::vector<TestFile> read_logs(const std::filesystem::path& workdir, std::vector<std::string>& unreadable);
std::vector<TestFile> read_reports(const std::filesystem::path& workdir);

// "2026-12-19T18:50:00.123+01:00" as a point in time.
std::optional<Time> parse_record_time(const std::string& text);

}  // namespace soak
