// The KAV100 GPIO tester: its arguments, and whole tests against emulated
// modules and a scripted image.
#include <gtest/gtest.h>

#include <algorithm>

#include "chip/kav_gpio_kav100.h"
#include "gpio_fixture.h"
#include "support/print_capture.h"

namespace {

using chip::GpioContext;
using testsupport::RecordingLog;
using Line = std::pair<common::LogType, std::string>;
using common::LogType;
using Kav100GpioEmulated = GpioImageTest;

// Checks the bit arithmetic alone; the context has no port. Bit n stands for GPIO n. In the first
// case pins 4, 5, 12 and 13 give mask 0x3030, the outputs 12 and 4 give directions 0x1010, and
// only output 12 has level 1, so levels is 0x1000. The target 0x1020 holds both pins of the group
// with level 1.
TEST(Kav100Gpio, Testflow2cmd) {
  struct Case {
    const char* entry;
    int pins;
    const char* mask;
    const char* levels;
    const char* directions;
    const char* target;
    // The inversion covers each pin of the part and not just those in the mask: 0x1000 over 16
    // pins becomes 0xefff, and 0x1 over 17 pins becomes 0x1fffe.
    const char* step2_levels;
  };
  const Case cases[] = {
      {"<GPIO5,GPIO12,1>;<GPIO13,GPIO4,0>", 16, "0x3030", "0x1000", "0x1010", "0x1020", "0xefff"},
      {"<GPIO16,GPIO0,1>", 17, "0x10001", "0x1", "0x1", "0x10001", "0x1fffe"},
      {"<GPIO16,GPIO0,0>", 17, "0x10001", "0x0", "0x1", "0x0", "0x1ffff"},
      // a later group overwrites the level and target of a shared pin
      {"<GPIO1,GPIO2,1>;<GPIO3,GPIO2,0>", 16, "0xe", "0x0", "0x4", "0x2", "0xffff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    RecordingLog log;
    GpioContext context{log, nullptr, c.entry};
    chip::KAV100GPIO tester(context);
    const auto args = tester.testflow2cmd();
    // The result is dereferenced below, so a refused entry has to end the test here.
    ASSERT_TRUE(args);
    // The count is 16 unless the entry contains "GPIO16", which makes it 17. It sets the width of
    // the inversion checked below.
    EXPECT_EQ(tester.GPIO_ALL_NUM, c.pins);
    EXPECT_EQ(args->mask, c.mask);
    EXPECT_EQ(args->levels, c.levels);
    EXPECT_EQ(args->directions, c.directions);
    EXPECT_EQ(args->target, c.target);
    EXPECT_EQ(tester.invert_levels(args->levels), c.step2_levels);
  }
}

TEST(Kav100Gpio, RefusedPairLists) {
  struct Case {
    const char* entry;
    const char* out;
  };
  // A missing level prints the format message, while a pin out of range or without a number is
  // refused without any print.
  const Case cases[] = {{"<GPIO10,GPIO11>", "GPIO format invalid\n"},
                        {"<GPIO17,GPIO0,1>", ""},  // 16 pins: no "GPIO16" in the entry
                        {"<GPIO5,GPIOa,1>", ""}};
  for (const Case& c : cases) {
    RecordingLog log;
    GpioContext context{log, nullptr, c.entry};
    chip::KAV100GPIO tester(context);
    testsupport::PrintCapture printed;
    const auto args = tester.testflow2cmd();
    EXPECT_EQ(printed.text(), c.out) << c.entry;
    EXPECT_FALSE(args) << c.entry;
  }
}

TEST_F(Kav100GpioEmulated, PassWithStepTables) {
  // In step 1 output 12 is high and input 5 follows it, which reads 0x1020. Step 2 sends the
  // inverted levels, so output 4 goes high and input 13 follows, which reads 0x2010.
  start(wired("KAV100"));
  EXPECT_EQ(run(kGpioExample), 0);
  EXPECT_EQ(log.ui(), (std::vector<std::string>{"GPIO TEST PASS"}));
  for (const Line& line : std::vector<Line>{{LogType::param, "gpio_test 0x3030 0x1000 0x1010\n\r"},
                                            {LogType::result, "val_rd: 0x1020"},
                                            {LogType::param, "val_tgt: 0x1020"},
                                            {LogType::param, "gpio_test 0x3030 0xefff 0x1010\n\r"},
                                            {LogType::result, "val_rd: 0x2010"},
                                            {LogType::result, "gpio cmd res:gpio_test set PASS\r\n"},
                                            {LogType::result, "GPIO_READ,0x2010\r\n"},
                                            {LogType::log, "general_test_gpio test pass"}}) {
    EXPECT_TRUE(log.has(line.first, line.second)) << line.second;
  }
  // One successful read for each of the two steps.
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), std::string("0 GPIO read cmd return ok")), 2);
  // The exact list also fixes the order: a title, the heading and one row per group, first for
  // step 1 and then for step 2.
  EXPECT_EQ(log.of_type(common::LogType::report),
            (std::vector<std::string>{
                "\nGPIO TEST FOR STEP 1:", kGpioHeading, "GPIO5    -> GPIO12         1              PASS      ",
                "GPIO13   -> GPIO4          1              PASS      ", "\nGPIO TEST FOR STEP 2:", kGpioHeading,
                "GPIO5    -> GPIO12         0              PASS      ",
                "GPIO13   -> GPIO4          0              PASS      "}));
}

TEST_F(Kav100GpioEmulated, SeventeenPins) {
  // The extra pair joins input 16 to output 0, matching the entry run below.
  start(wired("KAV100", {{16, 0}}));
  EXPECT_EQ(run("<GPIO16,GPIO0,1>"), 0);
  // This is the command of step 2: the level of output 0 is inverted to 0, and the ones in the
  // other 16 bits come from inverting all 17 pins.
  EXPECT_TRUE(log.has(common::LogType::param, "gpio_test 0x10001 0x1fffe 0x1\n\r"));
  EXPECT_TRUE(log.has(common::LogType::result, "val_rd: 0x10001"));
}

TEST_F(Kav100GpioEmulated, OpenInputFailsStepOne) {
  modsim::ModuleSpec spec = wired("KAV100");
  // The open input 5 does not follow output 12, so step 1 reads 0x1000 where 0x1020 is the target.
  spec.wiring.open = {5};
  start(spec);
  EXPECT_EQ(run(kGpioExample), 1);
  EXPECT_TRUE(log.ui().empty());
  EXPECT_TRUE(log.has(common::LogType::plain, "step1  fail"));
  EXPECT_TRUE(log.has(common::LogType::log, "\r\nGPIO read cmd return fail:GPIO_READ,0x1000\r\n;target:0x1020\r\n"));
  // Step 2 drives output 12 low, and an open input that reads low looks the same as a connected
  // one.
  EXPECT_FALSE(log.has(common::LogType::plain, "step2  fail"));
  EXPECT_TRUE(log.has(common::LogType::log, "gpio test fail,please check step log for err info"));
  const auto report = log.of_type(common::LogType::report);
  // Two steps of four lines each; the indexes below rely on it. Rows 2 and 3 are the groups of
  // step 1, rows 6 and 7 those of step 2.
  ASSERT_EQ(report.size(), 8u);
  EXPECT_EQ(report[2], "GPIO5    -> GPIO12         1              FAIL      ");
  EXPECT_EQ(report[3], "GPIO13   -> GPIO4          1              PASS      ");
}

TEST_F(Kav100GpioEmulated, LowGroupIsDrivenButNotJudged) {
  // Both pins of the group with level 0 read low in both steps.
  modsim::ModuleSpec spec = wired("KAV100");
  spec.wiring.stuck_low = {4};
  start(spec);
  EXPECT_EQ(run(kGpioExample), 0);
  const auto report = log.of_type(common::LogType::report);
  ASSERT_EQ(report.size(), 8u);
  EXPECT_EQ(report[3], "GPIO13   -> GPIO4          1              PASS      ");
  // Step 2 drives pin 4 high, but it is stuck low, so the row shows FAIL while run() still returns
  // 0. A row's text and the overall result are decided separately.
  EXPECT_EQ(report[7], "GPIO13   -> GPIO4          0              FAIL      ");
}

TEST_F(Kav100GpioEmulated, SilentImageThreeTriesPerStep) {
  modsim::ModuleSpec spec = wired("KAV100");
  spec.faults.gpio_silent = true;
  start(spec);
  EXPECT_EQ(run(kGpioExample), 1);
  std::vector<std::string> debug;
  for (const std::string& text : log.of_type(common::LogType::log)) {
    // rfind with position 0 matches only at the start of the text, so this keeps lines that begin
    // with the prefix.
    if (text.rfind("gpio cmd return", 0) == 0) debug.push_back(text);
  }
  // The counter restarts at 0 for the second step, which shows that step 2 is tried even though
  // step 1 got no answer.
  EXPECT_EQ(debug, (std::vector<std::string>{
                       "gpio cmd return value exception,count is 0", "gpio cmd return value exception,count is 1",
                       "gpio cmd return value exception,count is 2", "gpio cmd return value exception,count is 0",
                       "gpio cmd return value exception,count is 1", "gpio cmd return value exception,count is 2"}));
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), std::string("3 rewrite gpio cmd...")), 6);
  // That message belongs to an answer without a hex value, the case of the next test, and not to
  // silence.
  EXPECT_FALSE(log.has_text("step2,read gpio value exception"));
  EXPECT_TRUE(log.of_type(common::LogType::report).empty());
}

TEST(Kav100GpioScripted, ReadWithoutHexValueFailsTheStep) {
  // The set command is answered properly and only the read is unusable, so the failure comes from
  // parsing the value.
  ScriptedImageLine image({{"gpio_test", "gpio_test set PASS\r\n"}, {"gpio_read", "GPIO_READ,zz\r\n"}});
  RecordingLog log;
  GpioContext context{log, &image.port, kGpioExample};
  EXPECT_EQ(chip::general_gpio_test("KAV100", context), 1);
  // The text is expected twice in one run, so the "step2" in it does not tell which step failed.
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), std::string("3 step2,read gpio value exception")), 2);
  // An unreadable value must not be taken for a reading of zero.
  EXPECT_FALSE(log.has_text("val_rd: 0x0"));
  EXPECT_TRUE(log.of_type(common::LogType::report).empty());
}

}  // namespace
