#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/slot_log.h"

namespace engine {

// A slot test's log and report files: line writing with the buffer for lines
// that have no file yet, the files' creation and result names, and the step
// records of the report. The slot thread owns one and forwards l_print to it.
class SlotFiles {
 public:
  // Receives a line meant for the slot's console pane.
  using ConsoleLine = std::function<void(const std::string&)>;

  static constexpr std::chrono::milliseconds kRenameRetry{50};
  static constexpr std::chrono::milliseconds kRenameLimit{5000};

  // Relative file paths are taken from `workdir`. A passing test's renaming
  // gives up after `rename_limit` and reports that to `console`.
  SlotFiles(std::filesystem::path workdir, ConsoleLine console, std::chrono::milliseconds rename_limit = kRenameLimit);

  // Forgets the previous test's files, buffer, steps and error code.
  void start_test(std::chrono::system_clock::time_point start_time);

  // One line of `print_type` 0 to 5 into the log and/or report file, echoed to
  // standard output; a line that cannot be written lands in kav_logstr.
  void l_print(common::LogType print_type, std::string_view log_str = "");

  // Creates the test's directories and its log file ("FAIL_" name) with the
  // head and the buffered lines; sets report_log_path and, on success,
  // logpath. Gives the log path, or empty text when the file cannot be written.
  std::string kav_gen_log(std::string_view chip_family, std::string_view batch_sid, std::string_view mac,
                          std::string_view tool_version);

  // Puts `test_res` in place of "FAIL_" in both file names; a file whose
  // renaming gave up goes to kept_fail.
  void kav_log_res_write(std::string_view test_res);

  // Opens a step record; `image_path` is the RAM image a "LOAD RAM" step loads.
  void record_time_begin(std::string_view test_item = "", common::LogType mode = common::LogType::log,
                         std::string_view image_path = "");
  // Closes the current step record; a result other than "PASS" fixes the
  // test's error code.
  void record_time_end(common::LogType mode = common::LogType::log_and_report, std::string_view test_res = "PASS");

  // Writes the first of `lines` that holds `pattern` (any case) to the report.
  void test_log_print(const std::vector<std::string>& lines, std::string_view pattern);

  std::string logpath;
  std::string report_log_path;
  std::string kav_logstr;
  std::optional<std::chrono::steady_clock::time_point> item_start_time;
  int test_item_num = 0;
  std::string test_item_error_key;
  std::string spec_errorcode_key;
  std::string test_item_error_no;
  std::chrono::system_clock::time_point test_start_time;
  std::vector<std::string> kept_fail;  // paths that kept "FAIL_" on a pass

 private:
  bool append(const std::string& path, std::string_view bytes) const;
  // Renames the file at `path` to the result's name; false when it gave up.
  bool rename_to_result(std::string& path, std::string_view test_res, std::string_view what);

  std::filesystem::path workdir_;
  ConsoleLine console_;
  std::chrono::milliseconds rename_limit_;
};

}  // namespace engine
