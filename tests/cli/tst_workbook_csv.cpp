// kav-cli workbook --from-csv, read back by the station's own workbook code,
// and sheets named on the command line. CTest runs it under de_DE too.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "support/rf_fixtures.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using Json = nlohmann::ordered_json;

testsupport::ProcessResult kav_cli(const std::vector<std::string>& args) {
  return testsupport::run_process(KAV_CLI_PATH, args);
}

Json cells_json(const std::vector<rf::CellValue>& cells) {
  Json list = Json::array();
  for (const rf::CellValue& cell : cells) {
    if (cell.kind == rf::CellValue::Kind::number) {
      list.push_back(cell.number);
    } else {
      list.push_back(cell.text);
    }
  }
  return list;
}

// The shared sample, with limits that have a fraction, comes back limit for
// limit, whatever the locale says about the decimal point: written with ','
// between fields and points in numbers, and as Excel on a German PC saves it,
// ';' between fields and decimal commas.
TEST(CliWorkbookCsv, SharedSampleRoundTrip) {
  const std::string sample = testsupport::rf_fixture("threshold_kav200.csv");
  std::string german = sample;
  std::replace(german.begin(), german.end(), ',', ';');
  const std::pair<std::string, std::string> files[] = {
      {sample + "UPPER_STEP,1.5,-0.25\nLOWER_STEP,0.5,-2.75\n", ","},
      {german + "UPPER_STEP;1,5;-0,25\r\nLOWER_STEP;0,5;-2,75\r\n", ";"},
  };
  Json expected = Json::object();
  for (const auto& [item, entry] : testsupport::shared_threshold_sheet())
    expected[item] = Json::array({cells_json(entry.lower), cells_json(entry.upper)});
  expected["STEP"] = Json::parse("[[0.5, -2.75], [1.5, -0.25]]");
  for (const auto& [text, separator] : files) {
    testsupport::TempDir dir;
    const std::string csv = dir.write("limits.csv", text);
    const std::string book = (dir.path() / "limits.xlsx").string();
    const auto made = kav_cli({"workbook", "--from-csv", csv, book});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(made.err, "");
    // 18 items of the sample and STEP; 0x30 and 0x10 are its text limits
    EXPECT_EQ(made.out, "wrote " + book + ": sheet ATE, 39 rows, 19 items with limits, 70 numbers, 2 texts " +
                            "(fields separated by '" + separator + "')\n");
    const auto limits = kav_cli({"thresholds", book});
    ASSERT_EQ(limits.exit_code, 0) << limits.err;
    EXPECT_EQ(Json::parse(limits.out), expected) << separator;
  }
}

// Cells by kind: labels and non-numbers as text, empty fields left empty,
// quoted fields and CR LF line ends as spreadsheet programs export them.
TEST(CliWorkbookCsv, CellKinds) {
  testsupport::TempDir dir;
  const std::string csv =
      dir.write("cells.csv", "\xEF\xBB\xBF\"UPPER_A,B\",1,,\"0x10\",nan\r\n42,-3e2,\"say \"\"hi\"\"\"\r\n");
  const std::string book = (dir.path() / "cells.xlsx").string();
  ASSERT_EQ(kav_cli({"workbook", book, "--from-csv", csv}).exit_code, 0);
  const auto cells = kav_cli({"xlsx", book});
  EXPECT_EQ(cells.out,
            "{\"sheets\":[\"ATE\"],\"sheet\":\"ATE\"}\n"
            "{\"row\":1,\"cells\":{\"A\":\"UPPER_A,B\",\"B\":1.0,\"D\":\"0x10\",\"E\":\"nan\"}}\n"
            "{\"row\":2,\"cells\":{\"A\":\"42\",\"B\":-300.0,\"C\":\"say \\\"hi\\\"\"}}\n");
}

TEST(CliWorkbookCsv, Refusals) {
  testsupport::TempDir dir;
  const std::string book = (dir.path() / "out.xlsx").string();
  struct Case {
    std::string csv_text;  // empty: no such file
    std::string out;
    const char* err;
  };
  const Case cases[] = {
      {"", book, "missing.csv: cannot open"},
      {"\n", book, "a workbook without limits would pass every module"},
      {"UPPER_A,\"1\n", book, "a quoted field is not closed"},
      {"UPPER_A,1\n", (dir.path() / "no" / "out.xlsx").string(), "out.xlsx"},
      // a number no convention reads safely would become a text limit that
      // fails every module
      {"UPPER_A,\"3,6\"\n", book, "in.csv row 1 field 2: '3,6' has a decimal comma; save the sheet as CSV with ';'"},
      {"UPPER_A;1.234,5\n", book, "in.csv row 1 field 2: '1.234,5' has a thousands separator; save the sheet"},
  };
  for (const Case& c : cases) {
    const std::string csv =
        c.csv_text.empty() ? (dir.path() / "missing.csv").string() : dir.write("in.csv", c.csv_text);
    const auto result = kav_cli({"workbook", "--from-csv", csv, c.out});
    EXPECT_EQ(result.exit_code, 1) << c.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

// A sheet the engineer names must exist: a usage error naming the sheets
// there are, not an unreadable workbook.
TEST(CliWorkbookCsv, NamedSheetMustExist) {
  testsupport::TempDir dir;
  const std::string book = (dir.path() / "limits.xlsx").string();
  ASSERT_EQ(kav_cli({"workbook", "--from-csv", dir.write("l.csv", "UPPER_A,1\n"), book}).exit_code, 0);
  for (const char* command : {"xlsx", "thresholds"}) {
    const auto result = kav_cli({command, "--sheet", "Nope", book});
    EXPECT_EQ(result.exit_code, 2) << command;
    EXPECT_EQ(result.err, std::string("kav-cli: ") + command + ": no sheet 'Nope' in " + book +
                              " (its sheets: ATE) (kav-cli " + command + " --help shows the usage)\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(kav_cli({command, book, "--sheet", "ATE"}).exit_code, 0) << command;
  }
}

}  // namespace
