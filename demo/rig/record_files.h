#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace demo {

// A test record as the station left it under record/.
struct RecordFile {
  std::filesystem::path path;
  int slot = 0;
  std::string mac;           // empty for a record without one
  std::string verdict;       // "PASS", "FAIL" or "ERROR"
  std::string failing_step;  // its key without " FIELDS:", then the message's first line; empty after a pass
  std::chrono::system_clock::time_point written;
};

// Every record file below `workdir`/record that reads as a record, oldest
// first; others are left out.
std::vector<RecordFile> record_files(const std::filesystem::path& workdir);

}  // namespace demo
