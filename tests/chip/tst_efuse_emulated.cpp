// The eFuse check of every part of every table, read from emulated modules.
#include <gtest/gtest.h>

#include <set>

#include "support/emulated_fixtures.h"
#include "support/print_capture.h"

namespace {

// A module of one part, checked as each part of its family.
struct ModuleRow {
  // The outer loop of the test emulates a module of this part, and the inner loop writes the same
  // field of each row to the downloader as the configured part. One list therefore supplies both
  // sides of the comparison.
  const char* part;
  // Configured names that must pass on this module; a part left out is expected to fail. Only
  // names that occur as a part in the same family's rows are looked up, so a misspelled name
  // matches nothing and the part it was meant for is expected to fail.
  std::set<std::string> passes_as;
  const char* suggestion;  // the tip of a failed check; empty: no tip
};

// One value of the parameterized test. Each row is paired with every row of the family, itself
// included, so n parts make n * n checks: the ten rows of KAV200 give 100.
struct FamilyRows {
  // Also the source of the test's name, so two families must still differ once '-' has become '_'.
  const char* family;
  std::vector<ModuleRow> rows;  // every part of the family, in table order
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FamilyRows. Without it a failure message would show the bytes of the struct instead of the
// family.
void PrintTo(const FamilyRows& c, std::ostream* os) {
  *os << c.family;
}

class EfuseEveryPart : public testrig::DownloaderTest, public testing::WithParamInterface<FamilyRows> {};

// A check passes when the configured part's entry fits the module; a failing
// one suggests the first entry of the table that fits.
TEST_P(EfuseEveryPart, PassFailAndSuggestion) {
  const FamilyRows& c = GetParam();
  for (const ModuleRow& module_row : c.rows) {
    SCOPED_TRACE(std::string("module ") + module_row.part);
    // The module has to be plugged before connect(). It then stays connected for the whole inner
    // loop, where only the configured part changes.
    plug(module_for(c.family, module_row.part));
    // ASSERT leaves the test body, so a failed connection also drops the remaining modules of this
    // family. Other families are separate test instances and still run.
    ASSERT_TRUE(connect());
    for (const ModuleRow& configured_row : c.rows) {
      const std::string configured = configured_row.part;
      SCOPED_TRACE("configured " + configured);
      downloader().sub_chip = configured;
      // The log comparisons below are exact, so lines left from connecting or from the previous
      // configured part would break them.
      log.lines.clear();
      testsupport::PrintCapture printed;
      const bool passed = downloader().efuse_check();
      // EXPECT lets the remaining pairs run after a mismatch. For module KAV200-L7D the count is 1
      // for KAV200-L7C and KAV200-L7D and 0 for the other six parts, which must fail.
      EXPECT_EQ(passed, module_row.passes_as.count(configured) == 1);
      // Two outcomes leave the log empty: a pass, and a failure in a family without tips. Module
      // KAV100-A configured as KAV105-A is the second kind, as it must fail but its suggestion is
      // empty.
      if (passed || *module_row.suggestion == '\0') {
        EXPECT_TRUE(log.lines.empty());
        continue;
      }
      // Comparing the whole vector demands exactly one line. The tip depends on the module and not
      // on the configured part: module KAV200-L7D gives KAV200-L7C for each part that fails,
      // because that entry fits and stands before its own.
      EXPECT_EQ(log.lines, std::vector<std::string>{std::string("ui tips: chip is ") + module_row.suggestion});
      EXPECT_NE(printed.text().find("chip subtype check error\n"), std::string::npos) << printed.text();
    }
  }
}

// KAV100 checks the flash codes of KAV105-A and -B only; KAV110, L8 and T9
// check no fields.
INSTANTIATE_TEST_SUITE_P(Families, EfuseEveryPart,
                         testing::Values(FamilyRows{"KAV100",
                                                    {{"KAV100-A", {"KAV100-A"}, ""},
                                                     {"KAV105-A", {"KAV100-A", "KAV105-A"}, ""},
                                                     {"KAV105-B", {"KAV100-A", "KAV105-B"}, ""}}},
                                         FamilyRows{"KAV110", {{"KAV110", {"KAV110"}, ""}}},
                                         FamilyRows{"KAV200",
                                                    {{"KAV200-A", {"KAV200-A"}, "KAV200-A"},
                                                     {"KAV200-B", {"KAV200-B"}, "KAV200-B"},
                                                     {"KAV200-C", {"KAV200-C"}, "KAV200-C"},
                                                     {"KAV200-D", {"KAV200-D"}, "KAV200-D"},
                                                     {"KAV200-E", {"KAV200-E"}, "KAV200-E"},
                                                     {"KAV200-F", {"KAV200-F"}, "KAV200-F"},
                                                     {"KAV200-G", {"KAV200-G"}, "KAV200-G"},
                                                     {"KAV200-H", {"KAV200-H"}, "KAV200-H"},
                                                     {"KAV200-J", {"KAV200-J"}, "KAV200-J"},
                                                     {"KAV200-K", {"KAV200-K"}, "KAV200-K"}}},
                                         FamilyRows{"KAV200-M1",
                                                    {{"KAV200-M1", {"KAV200-M1"}, "KAV200-M1"},
                                                     {"KAV200-M1A", {"KAV200-M1A"}, "KAV200-M1A"},
                                                     {"KAV200-M1B", {"KAV200-M1B"}, "KAV200-M1B"},
                                                     {"KAV200-M1C", {"KAV200-M1C"}, "KAV200-M1C"},
                                                     {"KAV200-M1D", {"KAV200-M1D"}, "KAV200-M1D"}}},
                                         FamilyRows{"KAV200-L7",
                                                    {{"KAV200-L7", {"KAV200-L7"}, "KAV200-L7"},
                                                     {"KAV200-L7A", {"KAV200-L7A"}, "KAV200-L7A"},
                                                     {"KAV200-L7B", {"KAV200-L7B", "KAV200-L7C"}, "KAV200-L7B"},
                                                     {"KAV200-L7C", {"KAV200-L7B", "KAV200-L7C"}, "KAV200-L7B"},
                                                     {"KAV200-L7D", {"KAV200-L7C", "KAV200-L7D"}, "KAV200-L7C"},
                                                     {"KAV320-A", {"KAV320-A"}, "KAV320-A"},
                                                     {"KAV320-B", {"KAV320-B"}, "KAV320-B"},
                                                     {"KAV330-A", {"KAV330-A"}, "KAV330-A"}}},
                                         FamilyRows{"KAV200-L5",
                                                    {{"KAV310-A", {"KAV310-A"}, "KAV310-A"},
                                                     {"KAV310-B", {"KAV310-B", "KAV310-D"}, "KAV310-B"},
                                                     {"KAV310-C", {"KAV310-C", "KAV310-E"}, "KAV310-C"},
                                                     {"KAV310-D", {"KAV310-B", "KAV310-D"}, "KAV310-B"},
                                                     {"KAV310-E", {"KAV310-C", "KAV310-E"}, "KAV310-C"}}},
                                         FamilyRows{"KAV200-M4",
                                                    {{"KAV200-M4", {"KAV200-M4"}, "KAV200-M4"},
                                                     {"KAV200-M4A", {"KAV200-M4A", "KAV200-M4F"}, "KAV200-M4A"},
                                                     {"KAV200-M4B", {"KAV200-M4B"}, "KAV200-M4B"},
                                                     {"KAV200-M4C", {"KAV200-M4C"}, "KAV200-M4C"},
                                                     {"KAV200-M4D", {"KAV200-M4D"}, "KAV200-M4D"},
                                                     {"KAV200-M4E", {"KAV200-M4E"}, "KAV200-M4E"},
                                                     {"KAV200-M4F", {"KAV200-M4A", "KAV200-M4F"}, "KAV200-M4A"},
                                                     {"KAV200-M4G", {"KAV200-M4G"}, "KAV200-M4G"}}},
                                         FamilyRows{"KAV200-L8",
                                                    {{"KAV200-L8", {"KAV200-L8", "KAV200-L8A"}, ""},
                                                     {"KAV200-L8A", {"KAV200-L8", "KAV200-L8A"}, ""}}},
                                         FamilyRows{"KAV200-T9",
                                                    {{"KAV200-T9A", {"KAV200-T9A", "KAV200-T9B", "KAV200-T9C"}, ""},
                                                     {"KAV200-T9B", {"KAV200-T9A", "KAV200-T9B", "KAV200-T9C"}, ""},
                                                     {"KAV200-T9C", {"KAV200-T9A", "KAV200-T9B", "KAV200-T9C"}, ""}}}),
                         [](const testing::TestParamInfo<FamilyRows>& info) {
                           std::string name = info.param.family;
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so KAV200-M1 becomes KAV200_M1.
                           for (char& ch : name) ch = ch == '-' ? '_' : ch;
                           return name;
                         });

}  // namespace
