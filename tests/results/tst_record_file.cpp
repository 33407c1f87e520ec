// Record files: the names beside the reports, the write that is whole or
// nothing, and the failures that name the file and the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/text_util.h"
#include "record_fixture.h"
#include "results/record_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The order of directory entries is unspecified, so a caller may compare the whole list only when
// it expects a single name.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(RecordFileName, BaseNames) {
  // Doubled slashes and backslashes both count as separators, and only the last extension goes:
  // the dot in "B.1" stays.
  EXPECT_EQ(results::report_base_name(".//logs//KAV200-L7_B01//2026-12-16//report//"
                                      "PASS_B01_240AC4010001_2026-12-16-10-15-02.txt"),
            "PASS_B01_240AC4010001_2026-12-16-10-15-02");
  EXPECT_EQ(results::report_base_name("logs\\FAIL_B.1_240AC4010001.txt"), "FAIL_B.1_240AC4010001");
  EXPECT_EQ(results::record_path("FAIL_x"), "./record/FAIL_x.json");

  const auto start = std::chrono::system_clock::now();
  // The milliseconds at the end of the time are what tells two starts within one second apart.
  const std::string name = results::nomac_base_name("B01", 3, start);
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(FAIL_B01_3_\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-\d{3}_nomac)"))) << name;
  // two quick tests of one slot keep apart
  EXPECT_NE(results::nomac_base_name("B01", 3, start + std::chrono::milliseconds(1)), name);
}

TEST(RecordFileWrite, WholeFileUnderRecordAndNothingElse) {
  testsupport::TempDir dir;
  results::TestRecord record = recordtest::sample_record();
  // The path returned is relative to the working folder. The test makes no record folder, so the
  // write has to.
  EXPECT_EQ(results::write_record_file(dir.path(), "FAIL_B01_240AC4020001_x", record),
            "./record/FAIL_B01_240AC4020001_x.json");
  record.slot = 3;  // a second write replaces the first whole
  results::write_record_file(dir.path(), "FAIL_B01_240AC4020001_x", record);

  // A single name also shows that neither write left a temporary file behind.
  EXPECT_EQ(names_in(dir.path() / "record"), std::vector<std::string>{"FAIL_B01_240AC4020001_x.json"});
  EXPECT_EQ(results::read_record_file((dir.path() / "record/FAIL_B01_240AC4020001_x.json").string()).slot, 3);
}

// One way to make the write fail: prepare puts the obstacle into the working folder, and reason is
// a part of the text the error must give.
struct Unwritable {
  const char* name;
  std::function<void(const fs::path& workdir)> prepare;
  const char* reason;
};

// gtest finds this by argument type and prints the case's name in place of the struct's bytes.
void PrintTo(const Unwritable& param, std::ostream* out) {
  *out << param.name;
}

class RecordFileUnwritable : public testing::TestWithParam<Unwritable> {};

TEST_P(RecordFileUnwritable, NamesFileAndReasonAndLeavesNoTemporary) {
  testsupport::TempDir dir;
  GetParam().prepare(dir.path());
  // Caught by hand and not with EXPECT_THROW, since the error's file and reason are checked as
  // well.
  try {
    results::write_record_file(dir.path(), "PASS_B01_240AC4010001_x", recordtest::sample_record());
    FAIL() << "written";
  } catch (const common::FileError& error) {
    EXPECT_EQ(error.file(), "./record/PASS_B01_240AC4010001_x.json");
    EXPECT_TRUE(common::contains(error.what(), "./record/PASS_B01_240AC4010001_x.json: ")) << error.what();
    EXPECT_TRUE(common::contains(error.reason(), GetParam().reason)) << error.reason();
  }
  // In the case where record is a plain file there is no folder to list, and iterating over it
  // would throw.
  if (fs::is_directory(dir.path() / "record")) {
    for (const std::string& name : names_in(dir.path() / "record")) EXPECT_FALSE(common::contains(name, ".tmp"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordFileUnwritable,
    testing::Values(Unwritable{"RecordIsAFile",
                               [](const fs::path& workdir) { std::ofstream(workdir / "record") << "x"; },
                               "./record is not a folder"},
                    Unwritable{"NameTakenByAFolder",
                               [](const fs::path& workdir) {
                                 // A file cannot be renamed onto a folder, so this case fails only
                                 // at the last step, after the temporary was written. That gives
                                 // the check for leftover .tmp names its point.
                                 fs::create_directories(workdir / "record/PASS_B01_240AC4010001_x.json/inside");
                               },
                               "cannot rename the written record into place"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
