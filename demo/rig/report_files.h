#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace demo {

// A test's report file as the station left it under logs/.
struct ReportFile {
  std::filesystem::path path;
  std::string verdict;  // "PASS" or "FAIL", from the name
  std::string mac;      // from the name
  int slot = 0;         // "DUT ID:" of the header
  std::string family;   // "Chip Type:" of the header
  std::chrono::system_clock::time_point start;  // "Start Time:" of the header
  std::chrono::system_clock::time_point last_write;
  std::string text;
};

// Every report file below `workdir`/logs, oldest start first.
std::vector<ReportFile> report_files(const std::filesystem::path& workdir);

// The log file that belongs to a report (same name, one folder up).
std::filesystem::path log_file_of(const ReportFile& report);

}  // namespace demo
