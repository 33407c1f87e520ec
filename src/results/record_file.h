#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "results/test_record.h"

namespace results {

// The folder of the record files, relative to the working directory.
inline constexpr char kRecordDir[] = "./record";

// A record's file relative to the working directory: "./record/<base>.json".
std::string record_path(std::string_view base_name);

// The base name of a report's path: its file name without the extension.
std::string report_base_name(std::string_view report_path);

// The base name of a test that made no report, for want of a MAC:
// "FAIL_<batch>_<slot>_<date>-<time>-<milliseconds>_nomac". Local time; the
// milliseconds keep two quick tests of one slot apart.
std::string nomac_base_name(std::string_view batch_sid, int slot, std::chrono::system_clock::time_point start);

// Writes the record to record_path(base_name) below `workdir` at once or not
// at all: a temporary file in the same folder, then a rename over the name.
// Gives the path relative to the working directory; throws common::FileError
// naming that path and the reason.
std::string write_record_file(const std::filesystem::path& workdir, std::string_view base_name,
                              const TestRecord& record);

}  // namespace results
