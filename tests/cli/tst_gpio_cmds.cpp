// kav-cli gpio-cmds: the testers' commands for a pair list, and refusals.
#include <gtest/gtest.h>

#include "support/run_process.h"

namespace {

testsupport::ProcessResult gpio_cmds(const std::string& family, const std::string& pairs) {
  return testsupport::run_process(KAV_CLI_PATH, {"gpio-cmds", "--family", family, "--pairs", pairs});
}

// Pin 12 is to follow pin 5 at level 1 and pin 4 to follow pin 13 at level 0, so both levels occur
// in one list.
const char* const kExample = "<GPIO5,GPIO12,1>;<GPIO13,GPIO4,0>";

TEST(CliGpioCmds, Commands) {
  struct Case {
    const char* family;
    const char* pairs;
    const char* out;
  };
  // KAV100 uses one bit per pin: pins 4, 5, 12 and 13 give mask 0x3030. The other families use two
  // bits per pin, sixteen pins to a word. In their commands a pair's first pin is 1 and its second
  // is 2 for low or 3 for high; the target has 2 or 3 at the first pin. For kExample, pin 5 gives
  // 0x400, pin 4 gives 0x200, pin 12 gives 0x3000000 and pin 13 gives 0x4000000, together
  // 0x7000600. Step 2 swaps the levels.
  const Case cases[] = {
      {"KAV100", kExample, "mask: 0x3030\nlevels: 0x1000\ndirections: 0x1010\ntarget: 0x1020\nstep2 levels: 0xefff\n"},
      {"KAV100", "<GPIO16,GPIO0,1>",
       "mask: 0x10001\nlevels: 0x1\ndirections: 0x1\ntarget: 0x10001\nstep2 levels: 0x1fffe\n"},
      {"KAV200", kExample,
       "step1 command: 0x7000600 0x0 0x0\nstep1 target: 0x8000c00 0x0 0x0\n"
       "step2 command: 0x6000700 0x0 0x0\nstep2 target: 0xc000800 0x0 0x0\n"},
      {"KAV200-L7", "<GPIO31,GPIO16,1>",
       "step1 command: 0x0 0x40000003\nstep1 target: 0x0 0xc0000000\n"
       "step2 command: 0x0 0x40000002\nstep2 target: 0x0 0x80000000\n"},
      {"KAV200-M4", "<GPIO63,GPIO0,0>",
       "step1 command: 0x2 0x0 0x0 0x40000000\nstep1 target: 0x0 0x0 0x0 0x80000000\n"
       "step2 command: 0x3 0x0 0x0 0x40000000\nstep2 target: 0x0 0x0 0x0 0xc0000000\n"},
  };
  for (const Case& c : cases) {
    const auto result = gpio_cmds(c.family, c.pairs);
    EXPECT_EQ(result.exit_code, 0) << c.family << result.err;
    EXPECT_EQ(result.out, c.out) << c.family;
    EXPECT_EQ(result.err, "") << c.family;
  }
}

TEST(CliGpioCmds, RefusedPairListsAndFamilies) {
  struct Case {
    const char* family;
    const char* pairs;
    const char* out;
    const char* err_part;
  };
  // A list or family that is refused ends with 1. KAV100 reports a malformed group on standard
  // output as well, while the other refusals leave that empty.
  const Case cases[] = {
      {"KAV100", "<GPIO10,GPIO11>", "GPIO format invalid\n", "kav-cli: the KAV100 tester refuses the pair list"},
      {"KAV100", "<GPIO17,GPIO0,1>", "", "pin 17"},
      {"KAV200-T9", "<GPIO10,GPIO11>", "", "kav-cli: analysis gpio hex val error: group '10,11' has 2 fields"},
      {"KAV200-L8", "<GPIO32,GPIO0,1>", "", "kav-cli: analysis gpio hex val error: pin 32"},
      {"KAV110", kExample, "", "kav-cli: no GPIO tester for chip family KAV110\n"},
  };
  for (const Case& c : cases) {
    const auto result = gpio_cmds(c.family, c.pairs);
    EXPECT_EQ(result.exit_code, 1) << c.family << c.pairs;
    EXPECT_EQ(result.out, c.out) << c.family << c.pairs;
    EXPECT_NE(result.err.find(c.err_part), std::string::npos) << result.err;
  }
  // An unknown option and a missing --pairs are both wrong usage, hence 2 instead of the 1 above.
  EXPECT_EQ(testsupport::run_process(KAV_CLI_PATH, {"gpio-cmds", "--family", "KAV100", "--pair", "x"}).exit_code, 2);
  EXPECT_EQ(testsupport::run_process(KAV_CLI_PATH, {"gpio-cmds", "--family", "KAV100"}).exit_code, 2);
}

}  // namespace
