/*
 * Runs rf-judge as a child process once per table row and checks that its exit status is the
 * expected one and that the help page describes it. A row's limits are CSV text, which the
 * workbook command first turns into the .xlsx file that rf-judge is given. All rows share one
 * temporary directory, so each puts its own workbook and log in place before judging.
 */
#include <gtest/gtest.h>

#include <regex>

#include "support/rf_fixtures.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using testsupport::run_process;

// One cause of an exit status and the words that name it on the help page.
struct ExitCase {
  const char* what;
  // Empty skips the conversion and puts plain text in the workbook's place.
  std::string csv;  // the workbook's ATE sheet
  std::string log;  // the captured RF log
  std::vector<std::string> options;
  std::vector<std::pair<std::string, std::string>> environment;
  int exit_code;
  // Searched in the page after its whitespace is collapsed, so it must hold single spaces only.
  const char* documented;
};

// Every exit status of rf-judge comes about as its help page says.
TEST(CliRfJudge, ExitStatusesAreTheOnesTheHelpNames) {
  testsupport::TempDir dir;
  const std::string limits = testsupport::rf_fixture("threshold_kav200.csv");
  const std::string sample = testsupport::rf_fixture("kav200_selftest.log");
  // The vdd33 row relies on the fixture containing "UPPER_vdd33,3600": without a match
  // regex_replace returns the limits unchanged, and the row would no longer lower anything.
  const ExitCase cases[] = {
      {"limits that the sample meets", limits, sample, {}, {}, 0, "0 PASS"},
      {"vdd33 above its limit",
       std::regex_replace(limits, std::regex("UPPER_vdd33,3600"), "UPPER_vdd33,3300"),
       sample,
       {},
       {},
       1,
       "1 FAIL"},
      {"analog figures cut short",
       limits,
       "MODULE_TEST START!!!\nvdd33=3302\n",
       {},
       {},
       1,
       "1 FAIL (figures the analog test cannot read fail it)"},
      {"a workbook that is no workbook", "", sample, {}, {}, 1, "a workbook or log that cannot be read"},
      {"no directory for the scratch log",
       limits,
       sample,
       {},
       {{"TMPDIR", "/nonexistent/tmp"}},
       1,
       "no directory for the scratch log"},
      {"an unknown option", limits, sample, {"--no-such"}, {}, 2, "2 a usage error"},
      {"a TX figure before the line it belongs to",
       limits,
       "MODULE_TEST START!!!\nFREQ_OFFSET,5,-3,2,\nMODULE_TEST EDN!!!\n",
       {"--no-analog"},
       {},
       3,
       "3 ERROR: the gain, TX or RX test cannot judge the log against the workbook"},
  };
  const auto help = run_process(KAV_CLI_PATH, {"rf-judge", "--help"});
  // Line wraps and indents become one space, so a phrase is found even where the page breaks it
  // over two lines.
  const std::string page = std::regex_replace(help.out, std::regex("\\s+"), " ");
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string workbook = (dir.path() / "limits.xlsx").string();
    if (c.csv.empty()) {
      dir.write("limits.xlsx", "not a zip");
    } else {
      dir.write("limits.csv", c.csv);
      // Fatal, since after a failed conversion rf-judge could be judging a workbook left by an
      // earlier row.
      ASSERT_EQ(run_process(KAV_CLI_PATH, {"workbook", "--from-csv", (dir.path() / "limits.csv").string(), workbook})
                    .exit_code,
                0);
    }
    std::vector<std::string> args = {"rf-judge", "--family", "KAV200", "--workbook", workbook};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir.write("rf.log", c.log));
    // The row's environment goes to this run alone; the conversion above and the test process keep
    // their own TMPDIR.
    const auto judged = run_process(KAV_CLI_PATH, args, {0, {}, c.environment, {}});
    EXPECT_EQ(judged.exit_code, c.exit_code) << judged.out << judged.err;
    EXPECT_NE(page.find(c.documented), std::string::npos) << help.out;
  }
}

}  // namespace
