/*
 * Writes the log and the report of one slot's tests. start_test clears the state of the test
 * before; until kav_gen_log has created the log, l_print collects its lines in kav_logstr, which
 * then becomes the start of that file. record_time_begin and record_time_end enclose a test step
 * and settle its error code. At the end kav_log_res_write puts the verdict into both file names,
 * which begin with FAIL_ until then.
 */
#include "engine/slot_files.h"

#include <charconv>
#include <ctime>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

#include "common/console_print.h"
#include "common/local_time.h"
#include "common/log_line.h"
#include "common/text_util.h"
#include "engine/kav_error_code.h"

namespace engine {

namespace {

const std::string kStepSeparator(85, '-');

// The shortest decimal text that reads back to the same double, in the "C"
// form whatever the locale.
std::string shortest_text(double value) {
  // The shortest form of a double takes at most 24 characters, so the buffer is large enough and
  // the conversion's error result needs no check.
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// Where the file name starts in a path: after its last "//".
std::size_t name_start(std::string_view path) {
  // For .//logs//a.txt the last separator is at 7, so the name starts at 9. Renaming only from
  // there leaves a FAIL_ in a directory name alone.
  const std::size_t separator = path.rfind("//");
  return separator == std::string_view::npos ? 0 : separator + 2;
}

}  // namespace

SlotFiles::SlotFiles(std::filesystem::path workdir, ConsoleLine console, std::chrono::milliseconds rename_limit)
    : workdir_(std::move(workdir)), console_(std::move(console)), rename_limit_(rename_limit) {}

void SlotFiles::start_test(std::chrono::system_clock::time_point start_time) {
  test_start_time = start_time;
  // Empty paths make append return false, which is what sends the new test's lines to the buffer.
  logpath.clear();
  report_log_path.clear();
  kav_logstr.clear();
  test_item_num = 0;
  test_item_error_key.clear();
  spec_errorcode_key.clear();
  test_item_error_no.clear();
  kept_fail.clear();
}

bool SlotFiles::append(const std::string& path, std::string_view bytes) const {
  if (path.empty()) return false;  // the test has no such file yet
  std::ofstream out(workdir_ / path, std::ios::binary | std::ios::app);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream, so a full disk shows in the check that follows. It also means that
  // no handle stays open between lines when rename_to_result moves the file.
  out.close();
  return !out.fail();
}

void SlotFiles::l_print(common::LogType print_type, std::string_view log_str) {
  const std::string log_line = common::log_file_line(print_type, log_str);
  const bool to_report = common::goes_to_report(print_type);
  // An empty log line means that this type does not belong in the log; such a line can still go to
  // the report, but is not shown on the console.
  if (!log_line.empty()) {
    // a type-5 line whose log write failed is kept whole in the buffer, so its
    // report write is not tried
    if (!append(logpath, log_line) || (to_report && !append(report_log_path, common::report_file_line(log_str)))) {
      kav_logstr += log_line;
    }
    common::try_print(log_str);
  } else if (to_report) {
    const std::string report_line = common::report_file_line(log_str);
    if (!append(report_log_path, report_line)) kav_logstr += report_line;
  }
}

std::string SlotFiles::kav_gen_log(std::string_view chip_family, std::string_view batch_sid, std::string_view mac,
                                   std::string_view tool_version) {
  const std::tm start = common::local_tm(std::chrono::system_clock::to_time_t(test_start_time));
  // tm counts years from 1900 and months from 0.
  const std::string date = common::format_text("%04d-%02d-%02d", start.tm_year + 1900, start.tm_mon + 1, start.tm_mday);
  const std::string stamp = date + common::format_text("-%02d-%02d-%02d", start.tm_hour, start.tm_min, start.tm_sec);
  const std::string batch(batch_sid);
  const std::string directory = ".//logs//" + std::string(chip_family) + "_" + batch + "//" + date + "//";
  const std::string report_directory = directory + "report//";
  // The name starts as a failure, so a test that never reaches a verdict is not taken for a pass.
  const std::string name = "FAIL_" + batch + "_" + std::string(mac) + "_" + stamp + ".txt";

  // another slot may create the same directories at the same moment; a
  // directory that cannot be made shows as the failed write below
  std::error_code ignored;
  std::filesystem::create_directories(workdir_ / report_directory, ignored);
  // Set even if creating the log fails below, so report lines can still reach their own file.
  report_log_path = report_directory + name;

  const std::string path = directory + name;
  const std::string head =
      common::report_file_line("********************-----KAV MODULE TEST LOG-----********************") +
      common::report_file_line("        TEST TOOL VERSION:" + std::string(tool_version)) +
      common::report_file_line("CHIP TYPE:" + std::string(chip_family));
  // On failure logpath is not set and the buffer stays as it is, so later lines keep being added
  // to it. Only the log receives the buffered lines; the report starts with what is printed from
  // now on.
  if (!append(path, head + kav_logstr)) return {};
  logpath = path;
  return path;
}

bool SlotFiles::rename_to_result(std::string& path, std::string_view test_res, std::string_view what) {
  const std::string prefix = std::string(test_res) + "_";
  const auto deadline = std::chrono::steady_clock::now() + rename_limit_;
  // A successful rename updates path and loops once more, where the new name contains the prefix
  // and the function returns. For PASS, FAIL_B1.txt becomes PASS_B1.txt; for FAIL the name already
  // fits and nothing is renamed. An empty path skips the loop and counts as done.
  for (bool first = true; !path.empty(); first = false) {
    const std::size_t name_at = name_start(path);
    const std::string name = path.substr(name_at);
    const std::string new_name = common::replace_all(name, "FAIL_", prefix);
    // a name without "FAIL_" would be renamed to itself for ever
    if (common::contains(name, prefix) || new_name == name) return true;
    if (!first) std::this_thread::sleep_for(kRenameRetry);
    const std::string new_path = path.substr(0, name_at) + new_name;
    std::error_code error;
    std::filesystem::rename(workdir_ / path, workdir_ / new_path, error);
    if (!error) {
      path = new_path;
      continue;
    }
    common::try_print(error.message() + ": " + path + " -> " + new_path);
    // Only a pass is worth retrying: under any other verdict the file may keep FAIL_, so the error
    // is printed and the result is still true.
    if (test_res != "PASS") return true;
    l_print(common::LogType::plain, "re-save log name as test res error");
    // Gives up when another pause would go past the deadline, instead of sleeping first and
    // finding out afterwards.
    if (std::chrono::steady_clock::now() + kRenameRetry > deadline) {
      const std::string gave_up =
          "re-save " + std::string(what) + " name as " + std::string(test_res) + " gave up after " +
          shortest_text(std::chrono::duration<double>(rename_limit_).count()) + " secs, " + name + " keeps FAIL_";
      l_print(common::LogType::plain, gave_up);
      if (console_) console_(gave_up);
      kept_fail.push_back(path);
      return false;
    }
  }
  return true;
}

void SlotFiles::kav_log_res_write(std::string_view test_res) {
  // Printed before the renaming, while the log still has its old name.
  l_print(common::LogType::plain, "save log name to " + std::string(test_res));
  // the report carries the verdict for the operator: it takes its name even
  // when the log cannot, and kept_fail says which file did not
  rename_to_result(logpath, test_res, "log");
  rename_to_result(report_log_path, test_res, "report");
}

void SlotFiles::record_time_begin(std::string_view test_item, common::LogType mode, std::string_view image_path) {
  item_start_time = std::chrono::steady_clock::now();
  // Cleared for every step, so a specific key left by an earlier step cannot decide this one's
  // error code.
  spec_errorcode_key.clear();
  if (mode == common::LogType::log_and_report) {
    ++test_item_num;
    // Only counted steps set this key; a failure in another step is looked up under the last
    // counted one.
    test_item_error_key = test_item;
    l_print(common::LogType::report, "\n\nTEST STEP: " + std::to_string(test_item_num));
    l_print(common::LogType::report, kStepSeparator);
  } else {
    l_print(common::LogType::plain, kStepSeparator);
  }
  const bool load_ram = common::contains(test_item, "LOAD RAM");
  if (load_ram) l_print(common::LogType::report, "TEST INIT:");
  if (!test_item.empty()) l_print(common::LogType::plain, test_item);
  if (common::contains(test_item, "UPLOAD")) l_print(common::LogType::report, "UPLOAD FIELDS:");
  // Shows the file name only: bin/ram.bin gives ram.bin. Without a slash rfind returns npos, and
  // adding 1 wraps to 0, so the whole text is shown.
  if (load_ram)
    l_print(common::LogType::report, "TEST BIN:" + std::string(image_path.substr(image_path.rfind('/') + 1)));
}

void SlotFiles::record_time_end(common::LogType mode, std::string_view test_res) {
  // The steady clock keeps the duration right when the system time is changed; without a recorded
  // start the time is 0.
  const double seconds =
      item_start_time ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *item_start_time).count()
                      : 0.0;
  l_print(mode, "time costs:" + shortest_text(seconds) + " secs");
  l_print(mode, kStepSeparator);
  // A passed step leaves test_item_error_no alone, so the code of an earlier failure survives.
  if (test_res == "PASS") return;
  const ErrorCodeLookup lookup = lookup_error_code(test_item_error_key, spec_errorcode_key);
  if (!lookup.key_found) l_print(common::LogType::plain, "self.test_item_error_key->:" + test_item_error_key);
  // The code is taken over even when the key was not found; the line printed above then names that
  // key.
  test_item_error_no = lookup.code;
}

void SlotFiles::test_log_print(const std::vector<std::string>& lines, std::string_view pattern) {
  const std::string wanted = common::to_upper(pattern);
  for (const std::string& line : lines) {
    // Ignores case and reports only the first matching line; without a match nothing is printed.
    if (common::contains(common::to_upper(line), wanted)) {
      l_print(common::LogType::report, common::replace_all(line, "\n", ""));
      return;
    }
  }
}

}  // namespace engine
