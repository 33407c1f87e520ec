// The KAV200 GPIO testers: the commands and bit texts, and whole tests
// against emulated modules and a scripted image.
#include <gtest/gtest.h>

#include <algorithm>

#include "chip/families.h"
#include "chip/kav_gpio_kav200.h"
#include "gpio_fixture.h"
#include "support/print_capture.h"

namespace {

using chip::GpioContext;
using testsupport::RecordingLog;
using Line = std::pair<common::LogType, std::string>;
using common::LogType;
using Kav200GpioEmulated = GpioImageTest;

// Each pin takes two bits, so a 32-bit word holds 16 pins and pin n starts at bit 2 * (n % 16) of
// word n / 16. In the command an input is 01, a high output 11 and a low output 10; in the target
// an input is 11 when high and 10 when low. For the first entry, pins 4 and 5 give 0x600, and pins
// 12 and 13 give 0x7000000.
TEST(Kav200Gpio, AnalysisGpioHexVal) {
  struct Case {
    const char* family;
    const char* entry;
    // The first half of each list holds the command words and the second half the target words:
    // three and three for KAV200, two and two for KAV200-L7, four and four for KAV200-M4. Step 2
    // swaps the level of each group, so only the low bit of the output's command pair and of the
    // input's target pair changes.
    std::vector<std::string> step1, step2;
  };
  const Case cases[] = {
      {"KAV200",
       kGpioExample.c_str(),
       {"0x7000600", "0x0", "0x0", "0x8000c00", "0x0", "0x0"},
       {"0x6000700", "0x0", "0x0", "0xc000800", "0x0", "0x0"}},
      {"KAV200-L7",
       kGpioExample.c_str(),
       {"0x7000600", "0x0", "0x8000c00", "0x0"},
       {"0x6000700", "0x0", "0xc000800", "0x0"}},
      {"KAV200",
       "<GPIO47,GPIO0,1>",
       {"0x3", "0x0", "0x40000000", "0x0", "0x0", "0xc0000000"},
       {"0x2", "0x0", "0x40000000", "0x0", "0x0", "0x80000000"}},
      {"KAV200-M4",
       "<GPIO63,GPIO16,0>",
       {"0x0", "0x2", "0x0", "0x40000000", "0x0", "0x0", "0x0", "0x80000000"},
       {"0x0", "0x3", "0x0", "0x40000000", "0x0", "0x0", "0x0", "0xc0000000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + c.entry);
    RecordingLog log;
    GpioContext context{log, nullptr, c.entry};
    auto tester = chip::make_gpio_tester(c.family, context);
    // The reference form of dynamic_cast throws std::bad_cast for another tester class, so no null
    // check is needed.
    auto& kav200 = dynamic_cast<chip::KAV200GPIO&>(*tester);
    const auto steps = kav200.analysis_gpio_hex_val();
    EXPECT_EQ(steps[0], c.step1);
    EXPECT_EQ(steps[1], c.step2);
    // The lists are also kept in the tester; the last tests of image faults call the analysis
    // first and then run a step from this state.
    EXPECT_EQ(kav200.gpio_cmd, (std::vector<std::vector<std::string>>{c.step1, c.step2}));
  }
  RecordingLog log;
  GpioContext context{log, nullptr, kGpioExample};
  chip::KAV200GPIO tester(context, chip::family("KAV200"));
  tester.analysis_gpio_hex_val();
  // The pins are kept as bare numbers in the order of the groups, so the same index in gpio_in and
  // gpio_out names one pair.
  EXPECT_EQ(tester.gpio_in, (std::vector<std::string>{"5", "13"}));
  EXPECT_EQ(tester.gpio_out, (std::vector<std::string>{"12", "4"}));
  EXPECT_TRUE(log.has(common::LogType::log,
                      "[['0x7000600', '0x0', '0x0', '0x8000c00', '0x0', '0x0'], "
                      "['0x6000700', '0x0', '0x0', '0xc000800', '0x0', '0x0']]"));
}

TEST(Kav200Gpio, BadPinsFailWithTheAnalysisError) {
  // The numeric cases use the first pin past the end: 32 where two words are sent, 48 for three
  // and 64 for four. They stand in the input place in some entries and in the output place in
  // others, so both are range checked.
  const std::pair<const char*, const char*> refused[] = {
      {"KAV200-L7", "<GPIO32,GPIO0,1>"}, {"KAV200-T9", "<GPIO0,GPIO32,1>"}, {"KAV200", "<GPIO48,GPIO0,1>"},
      {"KAV200-M1", "<GPIO0,GPIO48,1>"}, {"KAV200-M4", "<GPIO64,GPIO0,1>"}, {"KAV200-L5", "<GPIO5,GPIOx,1>"}};
  for (const auto& [family, entry] : refused) {
    RecordingLog log;
    GpioContext context{log, nullptr, entry};
    EXPECT_EQ(chip::general_gpio_test(family, context), 1) << family << entry;
    // The whole log is one line: no command goes out, which the null port would not allow, and no
    // result reaches the ui.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"1 analysis gpio hex val error"})) << family << entry;
  }
}

TEST(Kav200Gpio, GetBinGpioAndFormat) {
  RecordingLog log;
  GpioContext context{log, nullptr, ""};
  chip::KAV200GPIO tester(context, chip::family("KAV200-L7"));
  // The last word comes first in the text and each word fills 32 digits, so the highest pin is at
  // the left and pin 0 at the right end.
  EXPECT_EQ(tester.get_bin_gpio({"0x1", "0x80000000"}), "1" + std::string(31, '0') + std::string(31, '0') + "1");
  // Uppercase digits and surrounding spaces are accepted.
  EXPECT_EQ(tester.get_bin_gpio({"0xC", " 0x0 "}), std::string(60, '0') + "1100");
  EXPECT_THROW(tester.get_bin_gpio({"0x1", "zz"}), std::invalid_argument);
  // Zero keeps its digit, and other values are lowercase without leading zeros.
  EXPECT_EQ(chip::KAV200GPIO::format_gpio_val(0), "0x0");
  EXPECT_EQ(chip::KAV200GPIO::format_gpio_val(0xC000800), "0xc000800");
}

TEST(Kav200Gpio, FailGpioModes) {
  RecordingLog log;
  GpioContext context{log, nullptr, "<GPIO0,GPIO1,1>;<GPIO31,GPIO30,0>;<GPIO7,GPIO6,1>"};
  chip::KAV200GPIO tester(context, chip::family("KAV200-L7"));
  tester.analysis_gpio_hex_val();
  // The analysis writes to the log too, and the comparisons below are exact.
  log.lines.clear();

  // Mode 0: pin 31 holds the first two digits, pin 0 the last two.
  const std::string bits = "10" + std::string(60, '0') + "01";
  std::vector<int> expected(32, 0);
  expected[0] = expected[31] = 1;
  // One nonzero digit of the two is enough to mark a pin: pin 31 has "10" and pin 0 has "01". The
  // result is indexed by pin number, although the text is read from the highest pin down, as the
  // order of the log lines shows.
  EXPECT_EQ(tester.kav200_fail_GPIO(bits, 0), expected);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"1 debug:IO_31 is fail", "1 debug:IO_0 is fail"}));
  EXPECT_TRUE(log.ui().empty());

  // Mode 1: marks pin 0 first; every marked pin as its pair.
  log.lines.clear();
  std::string marks(32, '0');
  marks[0] = marks[31] = '1';
  tester.kav200_fail_GPIO(marks, 1);
  const std::vector<std::string> pairs{"out:1 to in:0 is fail", "out:30 to in:31 is fail"};
  // The list runs upwards from pin 0, and each input is shown with the output of its group.
  EXPECT_EQ(log.ui(), pairs);
  EXPECT_EQ(log.of_type(common::LogType::param), pairs);

  // A marked pin that is no group's input ends the list there.
  log.lines.clear();
  // Pin 6 is only an output. The walk has already written pin 0 when it throws there, so pins 7
  // and 31 are not listed although both are inputs.
  marks[6] = marks[7] = '1';
  EXPECT_THROW(tester.kav200_fail_GPIO(marks, 1), std::runtime_error);
  EXPECT_EQ(log.ui(), (std::vector<std::string>{"out:1 to in:0 is fail"}));
}

TEST_F(Kav200GpioEmulated, PassAcrossFamilies) {
  const std::pair<const char*, std::string> families[] = {
      {"KAV200", "KAV200"}, {"KAV200-L5", "KAV200L5"}, {"KAV200-M4", "KAV200M4"}, {"KAV200-T9", "KAV200T9"}};
  for (const auto& [family, disc] : families) {
    SCOPED_TRACE(family);
    start(wired(family));
    EXPECT_EQ(run(kGpioExample), 0);
    EXPECT_EQ(log.ui(), (std::vector<std::string>{"GPIO TEST OK:step 1", "GPIO TEST OK:step 2"}));
    EXPECT_TRUE(log.has(common::LogType::log, std::string(66, '*') + "\r\nstart " + disc + " gpio test :step_2"));
    EXPECT_TRUE(log.has(common::LogType::log,
                        "general_test_gpio_" + disc + " step_1 test ok\r\n " + std::string(66, '*') + "\r\n"));
    EXPECT_TRUE(log.has(common::LogType::result, "GPIO TEST END\r\n"));
    // The line of 135 stars frames the summary of failed pins, which a passing run must not write.
    EXPECT_FALSE(log.has_text(std::string(135, '*') + "\r\n"));
  }
}

TEST_F(Kav200GpioEmulated, CommandLinesAndStepTable) {
  start(wired("KAV200"));
  EXPECT_EQ(run(kGpioExample), 0);
  // The command carries the first three words of the step's list and the target line below the
  // other three.
  EXPECT_TRUE(log.has(common::LogType::param, "GPIO TEST CMD:KAV_TEST_GPIO 0x7000600 0x0 0x0\r"));
  EXPECT_TRUE(log.has(common::LogType::param, "KAV_TARGET_GPIO 0x8000c00 0x0 0x0"));
  EXPECT_TRUE(log.has(common::LogType::param, "GPIO TEST CMD:KAV_TEST_GPIO 0x6000700 0x0 0x0\r"));
  // The words read back equal the target words of step 1, which is what makes the step pass.
  EXPECT_TRUE(log.has(common::LogType::result, "gpio_result is:['0x8000c00', '0x0', '0x0'] "));
  EXPECT_TRUE(log.has(common::LogType::param, "cmdstop_gpio"));
  // The level column follows the group and the step: GPIO13 with level 0 shows 0 in step 1 and 1
  // in step 2.
  EXPECT_EQ(log.of_type(common::LogType::report),
            (std::vector<std::string>{
                "\nGPIO TEST FOR STEP 1:", kGpioHeading, "GPIO5    -> GPIO12         1              PASS      ",
                "GPIO13   -> GPIO4          0              PASS      ", "\nGPIO TEST FOR STEP 2:", kGpioHeading,
                "GPIO5    -> GPIO12         0              PASS      ",
                "GPIO13   -> GPIO4          1              PASS      "}));
}

TEST_F(Kav200GpioEmulated, LowestAndHighestPinInTheSummary) {
  struct Case {
    const char* family;
    int high;  // the family's highest pin
  };
  // The two families have different word counts, 2 and 4, so the digit positions are checked for
  // texts of 64 and 128 digits.
  for (const Case& c : {Case{"KAV200-L7", 31}, Case{"KAV200-M4", 63}}) {
    SCOPED_TRACE(c.family);
    // Pin 0 is open: its high step fails; the highest pin is stuck low: its
    // high step (step 2, as its group's level is 0) fails.
    modsim::ModuleSpec spec = wired(c.family, {{0, 1}, {c.high, c.high - 1}, {5, 12}});
    spec.wiring.open = {0};
    spec.wiring.stuck_low = {c.high};
    start(spec);
    const std::string high = std::to_string(c.high), below = std::to_string(c.high - 1);
    testsupport::PrintCapture printed;
    EXPECT_EQ(run("<GPIO0,GPIO1,1>;<GPIO" + high + ",GPIO" + below + ",0>;<GPIO5,GPIO12,1>"), 1);
    const std::string out = printed.text();
    const std::size_t digits = static_cast<std::size_t>(2 * (c.high + 1));
    // In step 1 pin 0 should read 11 but reads 10. The exclusive or leaves 01 in the last two
    // digits.
    EXPECT_NE(out.find("target ^ result is   " + std::string(digits - 1, '0') + "1\n"), std::string::npos);
    // In step 2 the highest pin has the same mismatch, and its two digits are the first ones.
    EXPECT_NE(out.find("target ^ result is   01" + std::string(digits - 2, '0') + "\n"), std::string::npos);

    const std::string summary_first = "out:1 to in:0 is fail",
                      summary_last = "out:" + below + " to in:" + high + " is fail";
    // Step 2 runs although step 1 failed, and the failed pairs of both steps follow after it.
    EXPECT_EQ(log.ui(),
              (std::vector<std::string>{"GPIO TEST NOK:step 1", "GPIO TEST NOK:step 2", summary_first, summary_last}));
    // The marks have one character per pin and start with pin 0, the reverse of the digit text
    // above.
    std::string step1_marks(static_cast<std::size_t>(c.high + 1), '0'), step2_marks = step1_marks;
    step1_marks.front() = '1';
    step2_marks.back() = '1';
    for (const Line& line : std::vector<Line>{{LogType::param, "debug:IO_0 is fail"},
                                              {LogType::param, "fail io in 1st step is " + step1_marks},
                                              {LogType::param, "debug:IO_" + high + " is fail"},
                                              {LogType::param, "fail io in 2nd step is " + step2_marks},
                                              {LogType::log, "general_test_gpio step_1 test nok\r\n"},
                                              {LogType::log, "general_test_gpio step_2 test nok\r\n"}}) {
      EXPECT_TRUE(log.has(line.first, line.second)) << line.second;
    }
    const std::string stars = std::string(135, '*') + "\r\n";
    const std::vector<std::string> para_in = log.of_type(common::LogType::param);
    // If no line of stars was logged, the range is empty and the comparison below fails.
    const auto summary = std::find(para_in.begin(), para_in.end(), stars);
    EXPECT_EQ(std::vector<std::string>(summary, para_in.end()),
              (std::vector<std::string>{stars, summary_first, summary_last, stars}));
    const auto report = log.of_type(common::LogType::report);
    // Each step has a title, the heading and three rows, so rows 3 and 8 are the highest pin in
    // step 1 and step 2.
    ASSERT_EQ(report.size(), 10u);
    EXPECT_EQ(report[2], "GPIO0    -> GPIO1          1              FAIL      ");
    EXPECT_EQ(report[3].substr(0, 4 + high.size()), "GPIO" + high);
    // The columns have a fixed width, so the verdict starts at character 42 whatever the length of
    // the pin numbers. Step 1 wants this pin low, which a stuck low pin satisfies.
    EXPECT_EQ(report[3].substr(42), "PASS      ");
    EXPECT_EQ(report[8].substr(42), "FAIL      ");
  }
}

TEST_F(Kav200GpioEmulated, StepResultsOfImageFaults) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*fault)(modsim::Faults&);
    int result;
    std::vector<std::string> ui;
    std::vector<Line> lines;
  };
  const Case cases[] = {
      {"silent",
       [](modsim::Faults& f) { f.gpio_silent = true; },
       1,
       {"GPIO TEST NOK:step 1"},
       {{LogType::log, "general_test_gpio_KAV200L8 test fail,read value is null"},
        {LogType::log, "general_test_gpio step_1 test nok, no serial data catch\r\n"}}},
      {"no END",
       [](modsim::Faults& f) { f.gpio_no_end = true; },
       -1,
       {"GPIO TEST OK:step 1", "GPIO END NOK:step 1"},
       {{LogType::log, "GPIO END NOK:step 1\r\n"}, {LogType::result, ""}}},
      {"short result",
       [](modsim::Faults& f) { f.gpio_result_words = 1; },
       -1,
       {"GPIO TEST NOK:step 1"},
       {{LogType::result, "gpio_result is:['0x8000c00'] "}, {LogType::log, "general_test_gpio step_1 test nok\r\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    modsim::ModuleSpec spec = wired("KAV200-L8");
    c.fault(spec.faults);
    start(spec);
    GpioContext context{log, &port(), kGpioExample};
    chip::KAV200GPIO tester(context, chip::family("KAV200-L8"));
    // general_test_gpio() works from the words stored by the analysis, so this call has to come
    // first. Argument 0 selects step 1.
    tester.analysis_gpio_hex_val();
    EXPECT_EQ(tester.general_test_gpio(0), c.result);
    EXPECT_EQ(log.ui(), c.ui);
    for (const Line& line : c.lines) EXPECT_TRUE(log.has(line.first, line.second)) << line.second;
    // No mismatch was captured, so no pins can be blamed.
    EXPECT_EQ(tester.result_gpio, "");
    EXPECT_EQ(tester.target_gpio, "");
  }
}

TEST(Kav200GpioScripted, SummaryStopsAtPinOutsideTheGroups) {
  // Pins 0, 3 and 9 are inputs; the image also reports pin 5, so the marks
  // are pins 0 and 5 (and 9) in step 1 and pins 3 and 5 (and 9) in step 2.
  ScriptedImageLine image({{"KAV_TEST_GPIO", "Input result:0x4c2,0x0\r\n"}, {"cmdstop_gpio", "end\r\n"}});
  RecordingLog log;
  GpioContext context{log, &image.port, "<GPIO0,GPIO1,1>;<GPIO3,GPIO2,1>;<GPIO9,GPIO8,1>"};
  testsupport::PrintCapture printed;
  EXPECT_EQ(chip::general_gpio_test("KAV200-L7", context), 1);
  const std::string out = printed.text();
  EXPECT_NE(out.find("fail gpio show func error, skip it\n"), std::string::npos);
  // The list of each step ends at pin 5, which belongs to no group, so pin 9 is not shown in
  // either. The stop in step 1 does not keep step 2 from listing pin 3.
  EXPECT_EQ(log.ui(), (std::vector<std::string>{"GPIO TEST NOK:step 1", "GPIO TEST NOK:step 2", "out:1 to in:0 is fail",
                                                "out:2 to in:3 is fail"}));
  EXPECT_TRUE(log.has(common::LogType::param, "fail io in 1st step is 1000010001" + std::string(22, '0')));
  EXPECT_TRUE(log.has(common::LogType::param, "fail io in 2nd step is 0001010001" + std::string(22, '0')));
  const std::string stars = std::string(135, '*') + "\r\n";
  // Both frame lines are written even though the lists were cut short. The leading "1 " is the
  // prefix of param lines in the recorded log.
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "1 " + stars), 2);
}

}  // namespace
