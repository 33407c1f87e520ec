// kav-cli efuse and probe-chip.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "modsim_fixture.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using clitest::ModsimFixture;
using testsupport::run_process;

testsupport::ProcessResult kav_cli(const std::vector<std::string>& args) {
  return run_process(KAV_CLI_PATH, args);
}

// Matches a whole line. The newline put in front lets the first line of the output match too, and
// the one after the text keeps "package: 2" from matching "package: 21".
bool has_line(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// KAV200-L7 words with flash version 9 and package version 2 in the word at
// EFUSE_BASE + 0x50 (bits 27-31 and 21-23).
const char* const kL7Words = "0,0,0,48400000,0,0";

// In 0x48400000 the top five bits are 9 (flash) and bits 21-23 are 2 (package). Those figures
// belong to KAV200-L7C, so asking for KAV200-L7B fails with a tip naming the C part, and asking
// for the C part passes without a tip.
TEST(CliEfuse, SuggestsThePartTheWordsFit) {
  const auto wrong = kav_cli({"efuse", "--family", "KAV200-L7", "--part", "kav200-l7b", "--words", kL7Words});
  EXPECT_EQ(wrong.exit_code, 1) << wrong.err;
  EXPECT_EQ(wrong.out.rfind("efuse: 0x484000000000000000000000\n", 0), 0u) << wrong.out;
  EXPECT_TRUE(has_line(wrong.out, "package: 2")) << wrong.out;
  EXPECT_TRUE(has_line(wrong.out, "flash: 9")) << wrong.out;
  EXPECT_TRUE(has_line(wrong.out, "tips: chip is KAV200-L7C")) << wrong.out;
  // "efuse check: FAIL" and its newline are 18 characters, as is the PASS form, so this compares
  // the last line of the output.
  EXPECT_EQ(wrong.out.substr(wrong.out.size() - 18), "efuse check: FAIL\n");

  const auto right = kav_cli({"efuse", "--family", "KAV200-L7", "--part", "KAV200-L7C", "--words", kL7Words});
  EXPECT_EQ(right.exit_code, 0) << right.err;
  EXPECT_EQ(right.out.find("tips:"), std::string::npos);
  EXPECT_EQ(right.out.substr(right.out.size() - 18), "efuse check: PASS\n");
}

// Word 3 is 0x8200, which is bit 15 plus bit 9 (package 1), and word 5 is 0x100000, bit 20. With
// these two marks alone the program reports rev3: 0 and takes the chip for a KAV200-A; with bit 31
// of the syscon value set as well it reports rev3: 1 and KAV200-B passes.
TEST(CliEfuse, Kav200RevisionNeedsTheSysconBit) {
  // package 1 (word 3 bits 9-11), revision-3 marks in word 3 bit 15 and word 5 bit 20
  const std::vector<std::string> words{"--words", "0,0,0,8200,0,100000,0"};
  auto args = std::vector<std::string>{"efuse", "--family", "KAV200", "--part", "KAV200-B"};
  args.insert(args.end(), words.begin(), words.end());
  const auto without = kav_cli(args);
  EXPECT_EQ(without.exit_code, 1);
  EXPECT_TRUE(has_line(without.out, "rev3: 0")) << without.out;
  EXPECT_TRUE(has_line(without.out, "tips: chip is KAV200-A")) << without.out;
  // The second run reuses the first run's arguments and adds the syscon value, so nothing else can
  // account for the changed verdict.
  args.insert(args.end(), {"--syscon", "0x80000000"});
  const auto with = kav_cli(args);
  EXPECT_EQ(with.exit_code, 0) << with.out;
  EXPECT_TRUE(has_line(with.out, "rev3: 1")) << with.out;
}

// Counts the places where piece starts. The search resumes one character after each hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t found = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++found;
  return found;
}

// A module passes or fails where a slot's identification would pass or
// fail it, and each figure is printed once.
TEST(CliProbeChip, AppliesTheSlotsChecks) {
  testsupport::TempDir dir;
  // Slots 2 and 3 differ from slot 1 in one figure each, the crystal and the flash id, so their
  // failures can be put down to that one check. Slot 4 holds the other family.
  ModsimFixture modsim(dir, R"({"slots": [
      {"slot": 1, "modules": [{"family": "KAV200-L7", "part": "KAV200-L7A", "stay_in": true}]},
      {"slot": 2, "modules": [{"family": "KAV200-L7", "part": "KAV200-L7A", "crystal_mhz": 24, "stay_in": true}]},
      {"slot": 3, "modules": [{"family": "KAV200-L7", "part": "KAV200-L7A", "flash_id": 0, "stay_in": true}]},
      {"slot": 4, "modules": [{"family": "KAV200", "part": "KAV200-D", "stay_in": true}]}]})");
  struct Case {
    int slot;
    std::vector<std::string> options;
    int exit_code;
    std::vector<std::string> out_lines;
    // Compared in full, so an empty string demands that nothing is written to standard error.
    const char* err;  // the one line on standard error
  };
  // The out_lines are lines that must appear, not the whole output. The cases also vary the order
  // of the options, and one adds a baud rate, to show that neither upsets the result.
  const Case cases[] = {
      {1,
       {"--family", "KAV200-L7", "--part", "KAV200-L7A"},
       0,
       {"MAC: 240AC4010001", "crystal: 40 MHz", "flash manufacturer id: 0xc8", "flash device id: 0x4016",
        "chip description: KAV200-L7 (revision 1)", "secure boot: disabled", "efuse check: PASS"},
       ""},
      {1,
       {"--part", "KAV200-L7B", "--baud", "460800", "--family", "KAV200-L7"},
       1,
       {"tips: chip is KAV200-L7A", "efuse check: FAIL"},
       "kav-cli: efuse check failed: the chip does not pass as part KAV200-L7B\n"},
      {2,
       {"--family", "KAV200-L7", "--part", "KAV200-L7A"},
       1,
       {"crystal: 24 MHz"},
       "kav-cli: crystal check failed: 24 MHz; a slot tests 26, 32 or 40 MHz only\n"},
      {3,
       {"--family", "KAV200-L7", "--part", "KAV200-L7A"},
       1,
       {"crystal: 40 MHz", "flash device id: 0x0"},
       "kav-cli: flash check failed: flash device id 0, no flash detected\n"},
      {4, {"--family", "KAV200", "--part", "KAV200-D"}, 0, {"MAC: 240AC4040001", "efuse check: PASS"}, ""},
      // the part names the family; a family is taken in any case
      {4, {"--part", "kav200-d"}, 0, {"MAC: 240AC4040001", "efuse check: PASS"}, ""},
      {1, {"--family", "kav200-l7", "--part", "KAV200-L7A"}, 0, {"efuse check: PASS"}, ""},
      // a module of another family answers the same ROM commands, but with
      // figures read where its family keeps none: it is named for what it is
      {4,
       {"--part", "KAV200-L7A"},
       1,
       {},
       "kav-cli: family check failed: the module is a KAV200, not a KAV200-L7 (part KAV200-L7A)\n"},
      {1,
       {"--part", "KAV200-A", "--family", "KAV200"},
       1,
       {},
       "kav-cli: family check failed: the module is a KAV200-L7, not a KAV200 (part KAV200-A)\n"},
  };
  for (const Case& c : cases) {
    // An empty name means there is no port to probe. The test stops there, as the remaining checks
    // would only report a wrong command line.
    const std::string port = modsim.port1(c.slot);
    ASSERT_FALSE(port.empty());
    std::vector<std::string> args{"probe-chip", port};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = kav_cli(args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.slot << "\n" << result.out << result.err;
    EXPECT_EQ(result.err, c.err) << c.slot;
    for (const std::string& line : c.out_lines) EXPECT_TRUE(has_line(result.out, line)) << line << "\n" << result.out;
    // no figure twice: the downloader's own lines stay out
    EXPECT_LE(count(result.out, "0x4016"), 1u) << result.out;
    // At most once rather than exactly once, since a probe that fails early prints no flash
    // figures. The newline in the pattern keeps a longer hex number that begins with 0xc8 from
    // being counted.
    EXPECT_LE(count(result.out, "0xc8\n"), 1u) << result.out;
    EXPECT_EQ(result.out.find("device_id"), std::string::npos) << result.out;
  }
}

TEST(CliProbeChip, NoModuleBehindThePort) {
  const auto result = kav_cli({"probe-chip", "rfc2217://127.0.0.1:1", "--family", "KAV200", "--part", "KAV200-A"});
  EXPECT_EQ(result.exit_code, 1);
  // The text after the last colon is the reason for the failed connection, so just the part before
  // it is compared.
  EXPECT_EQ(result.err.rfind("kav-cli: could not open port rfc2217://127.0.0.1:1: ", 0), 0u) << result.err;
}

}  // namespace
