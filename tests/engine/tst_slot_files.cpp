/*
 * Drives engine::SlotFiles through a module's test in a scratch directory and checks the exact
 * text of the log, the report, the buffer and standard output. start_test comes first, since it
 * sets the time used in the file names and clears the state of the previous test. Lines logged
 * before kav_gen_log gather in kav_logstr and are written into the log when it is created; later
 * lines go to the files. kav_log_res_write then renames both files to the verdict.
 */
#include "engine/slot_files.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <ctime>
#include <filesystem>

#include "support/print_capture.h"
#include "support/scoped_locale.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kHyphens(85, '-');
// The doubled slashes belong to the path text that SlotFiles returns, so the string comparisons
// need them. The file system treats them as one, which is why other checks can write the same path
// with single slashes.
const std::string kLogDir = ".//logs//KAV200-L7_B01//2024-05-06//";
// A new log starts out under "FAIL_" and loses it only when a PASS is written. The time is the one
// the fixture passes to start_test.
const std::string kName = "FAIL_B01_240AC4010203_2024-05-06-14-03-59.txt";

// The tm structure counts years from 1900 and months from 0, so May 2024 becomes 124 and 4. With
// tm_isdst at -1 mktime decides about summer time itself, and the names show 14-03-59 in whatever
// time zone the test runs.
std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

const std::string kTimeCosts = "time costs:";

// The seconds of the "time costs:" lines vary from run to run.
std::string without_seconds(std::string text) {
  // Replaces the number up to the next blank, so "time costs:0.01 secs" becomes "time costs:S
  // secs". The search goes on behind the place just found, otherwise it would find the same line
  // again.
  for (std::size_t at = text.find(kTimeCosts); at != std::string::npos; at = text.find(kTimeCosts, at + 1)) {
    const std::size_t from = at + kTimeCosts.size();
    text.replace(from, text.find(' ', from) - from, "S");
  }
  return text;
}

// One slot's files in a scratch working directory, with its console lines.
class SlotFilesTest : public ::testing::Test {
 protected:
  SlotFilesTest() { files.start_test(local_time(2024, 5, 6, 14, 3, 59)); }

  std::string read(const std::string& relative) const { return dir.read(relative); }

  testsupport::TempDir dir;
  testsupport::PrintCapture print;
  std::vector<std::string> console;
  // Stands last because its initialiser calls dir.path() and its callback writes to console, which
  // is destroyed after it. The 300 ms limit how long a failing rename is retried.
  engine::SlotFiles files{dir.path(), [this](const std::string& line) { console.push_back(line); }, 300ms};
};

TEST_F(SlotFilesTest, ShortTestWritesHeadBufferedLinesAndStepRecord) {
  files.l_print(common::LogType::param, "PC ID: PC-7");
  files.l_print(common::LogType::param, "DUT ID: 2");
  files.l_print(common::LogType::report, "report line before the file");
  const std::string path = files.kav_gen_log("KAV200-L7", "B01", "240AC4010203", "V1.2.0");
  ASSERT_EQ(path, kLogDir + kName);
  EXPECT_EQ(files.logpath, path);
  EXPECT_EQ(files.report_log_path, kLogDir + "report//" + kName);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "logs/KAV200-L7_B01/2024-05-06" / kName));

  files.record_time_begin("GPIO TEST FIELDS:", common::LogType::log_and_report);
  files.l_print(common::LogType::log, "gpio \xC3\xBC\nsecond");
  // A number outside the known log types is dropped: the line appears neither in the files nor on
  // standard output.
  files.l_print(static_cast<common::LogType>(7), "no file takes this");
  files.record_time_end(common::LogType::log_and_report);

  // The head comes first, then the buffered lines, then those logged live. A report line from
  // before the file was made is in the log, because the buffer goes there and not into the report.
  // The line feed inside the text becomes CR LF as well.
  EXPECT_EQ(without_seconds(read(files.logpath)),
            "********************-----KAV MODULE TEST LOG-----********************\r\n"
            "        TEST TOOL VERSION:V1.2.0\r\n"
            "CHIP TYPE:KAV200-L7\r\n"
            "[para_in ]:PC ID: PC-7\r\n"
            "[para_in ]:DUT ID: 2\r\n"
            "report line before the file\r\n"
            "GPIO TEST FIELDS:\r\n"
            "[debug   ]:gpio \xC3\xBC\r\nsecond\r\n"
            "[debug   ]:time costs:S secs\r\n"
            "[debug   ]:" +
                kHyphens + "\r\n");
  // The report gets the step heading and the lines logged for both files, but not the log-only
  // gpio line.
  EXPECT_EQ(without_seconds(read(files.report_log_path)),
            "\r\n\r\nTEST STEP: 1\r\n" + kHyphens + "\r\ntime costs:S secs\r\n" + kHyphens + "\r\n");
  // Standard output has no prefixes and plain line feeds, and the report-only line is missing from
  // it.
  EXPECT_EQ(without_seconds(print.text()),
            "PC ID: PC-7\nDUT ID: 2\nGPIO TEST FIELDS:\ngpio \xC3\xBC\nsecond\n"
            "time costs:S secs\n" +
                kHyphens + "\n");
  // the buffer stays as it was written into the file
  EXPECT_EQ(files.kav_logstr, "[para_in ]:PC ID: PC-7\r\n[para_in ]:DUT ID: 2\r\nreport line before the file\r\n");
}

TEST_F(SlotFilesTest, LinesBeforeTheFileLandInTheBufferUntilTheNextTest) {
  files.l_print(common::LogType::plain, "plain");
  files.l_print(common::LogType::result, "out");
  files.l_print(common::LogType::report, "report only");
  files.l_print(common::LogType::log_and_report, "both");
  files.l_print(static_cast<common::LogType>(-1), "nothing");
  files.l_print(static_cast<common::LogType>(6), "nothing");
  // A line meant for both files enters the buffer once, with the log's prefix, and the types -1
  // and 6 leave no trace.
  EXPECT_EQ(files.kav_logstr, "plain\r\n[para_out]:out\r\nreport only\r\n[debug   ]:both\r\n");
  EXPECT_EQ(print.text(), "plain\nout\nboth\n");
  EXPECT_TRUE(fs::is_empty(dir.path())) << "no file before kav_gen_log";

  files.start_test(local_time(2024, 5, 6, 15, 0, 0));
  EXPECT_EQ(files.kav_logstr, "");
}

TEST_F(SlotFilesTest, SlotsShareTheDirectories) {
  ASSERT_FALSE(files.kav_gen_log("KAV200-L7", "B01", "240AC4010203", "V1").empty());
  // The second slot finds the batch and date directories already there, which must not count as an
  // error. Its start time is the same, so only the MAC keeps the two file names apart. An empty
  // console callback is accepted.
  engine::SlotFiles other(dir.path(), {});
  other.start_test(local_time(2024, 5, 6, 14, 3, 59));
  EXPECT_EQ(other.kav_gen_log("KAV200-L7", "B01", "240AC40102FF", "V1"),
            kLogDir + "FAIL_B01_240AC40102FF_2024-05-06-14-03-59.txt");
}

TEST_F(SlotFilesTest, UnwritableLogDirectoryGivesEmptyPath) {
  // A regular file in the place of the directory makes creating it fail, without depending on the
  // user's permissions.
  dir.write("logs", "a file where the directory belongs");
  files.l_print(common::LogType::param, "PC ID: PC-7");
  EXPECT_EQ(files.kav_gen_log("KAV200-L7", "B01", "240AC4010203", "V1"), "");
  EXPECT_EQ(files.logpath, "");
  files.l_print(common::LogType::report, "report line");
  // With no log file, lines keep gathering in the buffer and nothing is lost.
  EXPECT_EQ(files.kav_logstr, "[para_in ]:PC ID: PC-7\r\nreport line\r\n");
}

TEST_F(SlotFilesTest, ResultRenamesBothFiles) {
  struct Case {
    const char* batch;
    const char* result;
    const char* name;
  };
  // The third batch name contains "FAIL_" itself. The replacement covers each occurrence in the
  // file name, so "FAIL_LOT_FAIL_7_" becomes "PASS_LOT_PASS_7_", while the directory keeps the
  // batch as given.
  const Case cases[] = {
      {"B01", "FAIL", "FAIL_B01_240AC4010203_2024-05-06-14-03-59.txt"},
      {"B01", "PASS", "PASS_B01_240AC4010203_2024-05-06-14-03-59.txt"},
      {"LOT_FAIL_7", "PASS", "PASS_LOT_PASS_7_240AC4010203_2024-05-06-14-03-59.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.batch) + " " + c.result);
    // Each case has its own directory, so the count of entries below sees a single test's files.
    testsupport::TempDir workdir;
    engine::SlotFiles slot(workdir.path(), {});
    slot.start_test(local_time(2024, 5, 6, 14, 3, 59));
    const std::string directory = ".//logs//KAV200-L7_" + std::string(c.batch) + "//2024-05-06//";
    ASSERT_FALSE(slot.kav_gen_log("KAV200-L7", c.batch, "240AC4010203", "V1").empty());
    slot.l_print(common::LogType::report, "before");
    slot.kav_log_res_write(c.result);
    slot.l_print(common::LogType::log_and_report, "after");
    EXPECT_EQ(slot.logpath, directory + c.name);
    EXPECT_EQ(slot.report_log_path, directory + "report//" + c.name);
    EXPECT_EQ(std::distance(fs::directory_iterator(workdir.path() / directory), {}), 2) << "the log and report//";
    EXPECT_EQ(workdir.read(slot.report_log_path), "before\r\nafter\r\n");
    const std::string log = workdir.read(slot.logpath);
    // The line logged after the verdict follows directly, which shows that writing continues in
    // the renamed file.
    EXPECT_NE(log.find("save log name to " + std::string(c.result) + "\r\n[debug   ]:after\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("re-save"), std::string::npos);

    slot.kav_log_res_write("FAIL");  // a second verdict finds no "FAIL_" to replace
    EXPECT_EQ(slot.logpath, directory + c.name);
    EXPECT_EQ(slot.report_log_path, directory + "report//" + c.name);
  }
}

// Only the file whose renaming gives up keeps "FAIL_"; the other takes the
// verdict, and the console, the log and kept_fail name the one that did not.
TEST_F(SlotFilesTest, PassRenameThatKeepsFailingGivesUp) {
  struct Case {
    const char* blocked;  // where a directory holds the new name
    const char* what;
    const char* log_prefix;
    const char* report_prefix;
  };
  const Case cases[] = {{"", "log", "FAIL_", "PASS_"}, {"report//", "report", "PASS_", "FAIL_"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir workdir;
    std::vector<std::string> lines;
    engine::SlotFiles slot(
        workdir.path(), [&](const std::string& line) { lines.push_back(line); }, 300ms);
    slot.start_test(local_time(2024, 5, 6, 14, 3, 59));
    ASSERT_FALSE(slot.kav_gen_log("KAV200-L7", "B01", "240AC4010203", "V1").empty());
    slot.l_print(common::LogType::report, "report line");
    const std::string rest = "B01_240AC4010203_2024-05-06-14-03-59.txt";
    // Creating a file below the new name makes that name a non-empty directory, and a regular file
    // cannot be renamed onto a directory. So each retry fails, for the log in the first case and
    // for the report in the second.
    workdir.write(kLogDir + c.blocked + "PASS_" + rest + "/held", "");

    const auto started = std::chrono::steady_clock::now();
    slot.kav_log_res_write("PASS");
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the rename was retried for about the 300 ms given; the upper one
    // only catches a run that hangs.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 5s);

    const std::string gave_up =
        "re-save " + std::string(c.what) + " name as PASS gave up after 0.3 secs, " + kName + " keeps FAIL_";
    EXPECT_EQ(lines, std::vector<std::string>{gave_up});
    EXPECT_EQ(slot.logpath, kLogDir + c.log_prefix + rest);
    EXPECT_EQ(slot.report_log_path, kLogDir + "report//" + c.report_prefix + rest);
    // An empty blocked text means the log itself was held, so the log is the file that keeps its
    // old name.
    const std::string kept = *c.blocked ? slot.report_log_path : slot.logpath;
    EXPECT_EQ(slot.kept_fail, std::vector<std::string>{kept});
    EXPECT_TRUE(fs::is_regular_file(workdir.path() / slot.logpath));
    EXPECT_TRUE(fs::is_regular_file(workdir.path() / slot.report_log_path));
    // Read under its final name, whichever that is: the messages must be in the log even when the
    // report was the file that failed.
    const std::string log = workdir.read(slot.logpath);
    EXPECT_NE(log.find("re-save log name as test res error\r\n"), std::string::npos);
    EXPECT_NE(log.find(gave_up + "\r\n"), std::string::npos);

    slot.start_test(local_time(2024, 5, 6, 14, 4, 30));
    EXPECT_TRUE(slot.kept_fail.empty());
  }
}

TEST_F(SlotFilesTest, StepRecordsWriteStepsToTheReport) {
  files.record_time_begin("UPLOAD FIELDS:", common::LogType::log_and_report);
  files.record_time_begin("CHIP CHECK", common::LogType::log);
  files.record_time_begin("", common::LogType::log);
  // Only the first call has a mode that includes the report, so it alone counts a step and sets
  // the error key. The log-only calls add a rule and their title, and an empty title leaves just
  // the rule.
  EXPECT_EQ(files.test_item_num, 1);
  EXPECT_EQ(files.test_item_error_key, "UPLOAD FIELDS:");
  EXPECT_EQ(files.kav_logstr, "\r\n\r\nTEST STEP: 1\r\n" + kHyphens + "\r\nUPLOAD FIELDS:\r\nUPLOAD FIELDS:\r\n" +
                                  kHyphens + "\r\nCHIP CHECK\r\n" + kHyphens + "\r\n");
}

TEST_F(SlotFilesTest, TestBinShowsTheImageFileName) {
  struct Case {
    const char* image_path;
    const char* shown;
  };
  // The name is what follows the last "/"; a backslash does not separate here, so the second path
  // is shown whole.
  const Case cases[] = {
      {"/station/bin/ram_26M.bin", "ram_26M.bin"},
      {"C:\\station\\bin\\ram_26M.bin", "C:\\station\\bin\\ram_26M.bin"},
      {"ram_40M.bin", "ram_40M.bin"},
  };
  for (const Case& c : cases) {
    // Clears the buffer and the step counter, so each case again begins with step 1.
    files.start_test(local_time(2024, 5, 6, 14, 3, 59));
    files.record_time_begin("LOAD RAM FIELDS:", common::LogType::log_and_report, c.image_path);
    EXPECT_EQ(files.kav_logstr, "\r\n\r\nTEST STEP: 1\r\n" + kHyphens +
                                    "\r\nTEST INIT:\r\nLOAD RAM FIELDS:\r\nTEST BIN:" + c.shown + "\r\n");
  }
}

TEST_F(SlotFilesTest, TimeCostsIsTheShortestRoundTripInAnyLocale) {
  // Without a begin record there is no start time to measure from, and the cost is written as 0.
  files.record_time_end(common::LogType::plain);
  EXPECT_EQ(files.kav_logstr, "time costs:0 secs\r\n" + kHyphens + "\r\n") << "no begin record yet";

  // This locale writes a decimal comma, so a number formatted through the locale would contain no
  // point.
  testsupport::ScopedLocale german(LC_ALL, "de_DE.UTF-8");
  ASSERT_TRUE(german.ok()) << "the locale de_DE.UTF-8 is missing: scripts/setup-deps generates it";
  files.kav_logstr.clear();
  // Moves the start back by 2.03 seconds instead of waiting. The measured time is that plus what
  // the calls take, which is why only the lower bound is tight.
  files.item_start_time =
      std::chrono::steady_clock::now() -
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(2.03));
  files.record_time_end(common::LogType::plain);
  ASSERT_EQ(files.kav_logstr.rfind(kTimeCosts, 0), 0u) << files.kav_logstr;
  const std::size_t end = files.kav_logstr.find(" secs\r\n");
  ASSERT_NE(end, std::string::npos) << files.kav_logstr;
  const std::string text = files.kav_logstr.substr(kTimeCosts.size(), end - kTimeCosts.size());
  const std::size_t point = text.find('.');
  ASSERT_NE(point, std::string::npos) << text;
  EXPECT_EQ(text.find_first_not_of("0123456789."), std::string::npos) << text;
  double seconds = 0;
  // The parse must use up the whole text, so nothing but the number stands between the colon and "
  // secs".
  ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), seconds).ptr, text.data() + text.size());
  EXPECT_GE(seconds, 2.03);
  EXPECT_LT(seconds, 10.0);
  EXPECT_GT(text.size() - point - 1, 6u) << "more digits than printf's default";
  double shorter = 0;
  // Parses the text without its last digit; a different value shows that no shorter text of this
  // kind would do.
  std::from_chars(text.data(), text.data() + text.size() - 1, shorter);
  EXPECT_NE(shorter, seconds) << "the last digit is needed";
}

TEST_F(SlotFilesTest, FailedTestFixesTheErrorCode) {
  struct Case {
    const char* step;
    common::LogType mode;
    const char* specific_key;
    const char* result;
    const char* code;
    const char* log_line;  // the line naming a step missing from the table
  };
  // A failed step takes its code from its title, or from specific_key when that is set: the upload
  // key turns E08-000 into E17-000. A key that is not in the table gives E00 and a log line, which
  // names the step's own key even when the specific one was not found. A PASS sets no code.
  const Case cases[] = {
      {"GPIO TEST FIELDS:", common::LogType::log_and_report, "", "FAIL", "E08-000", nullptr},
      {"RUN PLUGIN FIELDS:", common::LogType::log_and_report, "", "FAIL", "E00",
       "self.test_item_error_key->:RUN PLUGIN FIELDS:"},
      {nullptr, common::LogType::log_and_report, "", "FAIL", "E00", "self.test_item_error_key->:"},
      {"GPIO TEST FIELDS:", common::LogType::log_and_report, "", "PASS", "", nullptr},
      {"GPIO TEST FIELDS:", common::LogType::log_and_report, "NO SUCH FIELDS:", "FAIL", "E00",
       "self.test_item_error_key->:GPIO TEST FIELDS:"},
      {"GPIO TEST FIELDS:", common::LogType::log_and_report, "UPLOAD FIELDS:", "FAIL", "E17-000", nullptr},
      {"RF TEST FIELDS:", common::LogType::log, "", "FAIL", "E00",
       "self.test_item_error_key->:"},  // a log-only step sets no key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step ? c.step : "no step") + " " + c.specific_key);
    // Must clear the key and the code of the case before, or the case without a step would still
    // report "RUN PLUGIN FIELDS:".
    files.start_test(local_time(2024, 5, 6, 14, 3, 59));
    if (c.step) files.record_time_begin(c.step, c.mode);
    // Set before record_time_end, because that call looks the code up.
    files.spec_errorcode_key = c.specific_key;
    files.record_time_end(common::LogType::log_and_report, c.result);
    EXPECT_EQ(files.test_item_error_no, c.code);
    const std::size_t at = files.kav_logstr.find("self.test_item_error_key->:");
    if (c.log_line) {
      EXPECT_NE(files.kav_logstr.find(std::string(c.log_line) + "\r\n"), std::string::npos) << files.kav_logstr;
    } else {
      EXPECT_EQ(at, std::string::npos) << files.kav_logstr;
    }
  }
}

TEST_F(SlotFilesTest, TestLogPrintWritesTheFirstMatchWithoutLineFeeds) {
  // Two entries match when case is ignored, but only the first is written, and the line feed
  // inside it is removed: "chip_version:\n3" becomes "chip_version:3". The second call finds no
  // match and adds nothing.
  files.test_log_print({"phy_version: 1", "chip_version:\n3", "CHIP_VERSION: 4"}, "CHIP_version");
  files.test_log_print({"phy_version: 1"}, "CHIP_ID");
  EXPECT_EQ(files.kav_logstr, "chip_version:3\r\n");
}

}  // namespace
