// The GPIO testers: the pair list, the commands of both languages, and whole
// tests against emulated modules and a scripted image.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "../modsim/station_side.h"
#include "chip/kav_gpio_kav100.h"
#include "chip/kav_gpio_kav200.h"
#include "chip/kav_gpio_test.h"
#include "common/text_util.h"
#include "serial/pipe_port.h"

namespace {

using namespace std::chrono_literals;
using chip::GpioContext;
using Line = std::pair<int, std::string>;

// Checks the GPIO testers at three levels: parsing the pair list, turning pairs into command
// values without a port, and full runs over a serial line. Full runs go through general_gpio_test,
// against an emulated module with chosen wiring and faults or against a thread that plays canned
// replies. RecordingLog collects what a tester reports, and the tests check return code, typed log
// lines and UI lines separately. The emulated cases depend on order: wiring and faults go into the
// spec, then the module is synchronised and its image loaded, then the test runs.
const std::string kExample = "<GPIO5,GPIO12,1>;<GPIO13,GPIO4,0>";

// Records what a tester writes: log lines with their type, and UI lines.
struct RecordingLog : common::SlotLog {
  std::vector<Line> lines;
  std::vector<std::string> ui;
  void l_print(int type, const std::string& text) override { lines.emplace_back(type, text); }
  void ui_print(const std::string& text) override { ui.push_back(text); }

  bool has(int type, const std::string& text) const {
    return std::find(lines.begin(), lines.end(), Line{type, text}) != lines.end();
  }
  // Ignores the type, which makes it the stricter choice for asserting that a text was not written
  // at all.
  bool has_text(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const Line& line) { return line.second == text; });
  }
  // Keeps the writing order, so callers can index the result, as they do with the step tables
  // written under type 4.
  std::vector<std::string> of_type(int type) const {
    std::vector<std::string> out;
    for (const auto& [t, text] : lines) {
      if (t == type) out.push_back(text);
    }
    return out;
  }
};

// ---- the pair list ----

TEST(GpioPairs, Parse) {
  struct Case {
    const char* entry;
    // A count, so the highest accepted number is one less: GPIO16 passes with 17 and is refused
    // with 16.
    int pins;
    std::vector<std::tuple<int, int, bool>> pairs;  // empty: refused
    // Tells the two refusals apart: true when a group does not have three fields, false when the
    // fields are there but a pin name or number is bad.
    bool field_count;
  };
  const Case cases[] = {
      {"<GPIO5,GPIO12,1>;<GPIO13,GPIO4,0>", 16, {{5, 12, true}, {13, 4, false}}, false},
      {";<GPIO0,GPIO15,1>;", 16, {{0, 15, true}}, false},
      {"<GPIO1,GPIO2,true>", 16, {{1, 2, false}}, false},  // only "1" is high
      {"<GPIO1,GPIO2, 1>", 16, {{1, 2, false}}, false},
      {"<GPIO16,GPIO2,1>", 17, {{16, 2, true}}, false},
      {"<GPIO10,GPIO11>", 48, {}, true},
      {"", 48, {}, true},
      {"<GPIO1,GPIO2,1><GPIO3,GPIO4,1>", 48, {}, true},    // groups need ">;<"
      {"<GPIO1,GPIO2,1>; <GPIO3,GPIO4,1>", 48, {}, true},  // a blank breaks ">;<" too
      {"<gpio1,GPIO2,1>", 48, {}, false},                  // only "GPIO" is removed
      {"<GPIO1,GPIOx,1>", 48, {}, false},
      {"<GPIO-1,GPIO2,1>", 48, {}, false},
      {"<GPIO16,GPIO2,1>", 16, {}, false},
      {"<GPIO47,GPIO48,1>", 48, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // An empty vector selects the refusal branch. Only GpioFormatError is caught there, so an
    // exception of another type fails the test.
    if (c.pairs.empty()) {
      try {
        chip::parse_gpio_pairs(c.entry, c.pins);
        ADD_FAILURE() << "accepted";
      } catch (const chip::GpioFormatError& error) {
        EXPECT_EQ(error.field_count, c.field_count);
      }
      continue;
    }
    const auto pairs = chip::parse_gpio_pairs(c.entry, c.pins);
    ASSERT_EQ(pairs.size(), c.pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(std::make_tuple(pairs[i].in, pairs[i].out, pairs[i].high), c.pairs[i]);
    }
  }
}

// ---- KAV100: the arguments ----

TEST(Kav100Gpio, Testflow2cmd) {
  struct Case {
    const char* entry;
    int pins;
    const char* mask;
    const char* levels;
    const char* directions;
    const char* target;
    const char* step2_levels;
  };
  // Bit n stands for pin n. In the first entry the mask holds pins 4, 5, 12 and 13 (0x3030),
  // directions the outputs 4 and 12 (0x1010), levels the output driven high, 12 (0x1000), and
  // target that output with its input 5 (0x1020). The inversion for step 2 covers the whole pin
  // range: 0x1000 becomes 0xefff with 16 pins, and 0x1 becomes 0x1fffe with the 17 pins that an
  // entry naming GPIO16 gets.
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
    ASSERT_TRUE(args);
    EXPECT_EQ(tester.GPIO_ALL_NUM, c.pins);
    EXPECT_EQ(args->mask, c.mask);
    EXPECT_EQ(args->levels, c.levels);
    EXPECT_EQ(args->directions, c.directions);
    EXPECT_EQ(args->target, c.target);
    EXPECT_EQ(tester.invert_levels(args->levels), c.step2_levels);
  }
}

// A wrong field count prints a message on stdout, hence the capture around the call, while a bad
// pin is refused without one. Both give an empty result.
TEST(Kav100Gpio, RefusedPairLists) {
  struct Case {
    const char* entry;
    const char* out;
  };
  const Case cases[] = {{"<GPIO10,GPIO11>", "GPIO format invalid\n"},
                        {"<GPIO17,GPIO0,1>", ""},  // 16 pins: no "GPIO16" in the entry
                        {"<GPIO5,GPIOa,1>", ""}};
  for (const Case& c : cases) {
    RecordingLog log;
    GpioContext context{log, nullptr, c.entry};
    chip::KAV100GPIO tester(context);
    testing::internal::CaptureStdout();
    const auto args = tester.testflow2cmd();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.entry;
    EXPECT_FALSE(args) << c.entry;
  }
}

// ---- KAV200: the commands and the bit texts ----

TEST(Kav200Gpio, AnalysisGpioHexVal) {
  struct Case {
    const char* family;
    const char* entry;
    // Each step lists its command words and then as many target words, with the lowest pins in the
    // first word of each half.
    std::vector<std::string> step1, step2;
  };
  // Each pin takes two bits, sixteen pins to a word. In a command 01 is an input, 10 an output
  // driven low and 11 one driven high; in a target 10 is an expected low and 11 an expected high.
  // In the first entry pin 12 high gives 0x3000000, pin 13 as input 0x4000000, pin 5 as input
  // 0x400 and pin 4 low 0x200, together 0x7000600. Step 2 swaps high and low in outputs and
  // targets and leaves the inputs at 01.
  const Case cases[] = {
      {"KAV200",
       kExample.c_str(),
       {"0x7000600", "0x0", "0x0", "0x8000c00", "0x0", "0x0"},
       {"0x6000700", "0x0", "0x0", "0xc000800", "0x0", "0x0"}},
      {"KAV200-L7",
       kExample.c_str(),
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
    // The reference cast throws std::bad_cast if the factory returned another kind of tester, so a
    // wrong mapping ends the test here.
    auto& kav200 = dynamic_cast<chip::KAV200GPIO&>(*tester);
    const auto steps = kav200.analysis_gpio_hex_val();
    EXPECT_EQ(steps[0], c.step1);
    EXPECT_EQ(steps[1], c.step2);
    EXPECT_EQ(kav200.gpio_cmd, (std::vector<std::vector<std::string>>{c.step1, c.step2}));
  }
  RecordingLog log;
  GpioContext context{log, nullptr, kExample};
  chip::KAV200GPIO tester(context);
  tester.analysis_gpio_hex_val();
  // The two lists run in parallel: the same index in both belongs to one group, here 5 with 12 and
  // 13 with 4.
  EXPECT_EQ(tester.gpio_in, (std::vector<std::string>{"5", "13"}));
  EXPECT_EQ(tester.gpio_out, (std::vector<std::string>{"12", "4"}));
  EXPECT_TRUE(log.has(3,
                      "[['0x7000600', '0x0', '0x0', '0x8000c00', '0x0', '0x0'], "
                      "['0x6000700', '0x0', '0x0', '0xc000800', '0x0', '0x0']]"));
}

// Each number is the first one past the family's range: 32 with two command words, 48 with three,
// 64 with four. The last entry has an unreadable pin name instead. The port is null, so the run
// has to stop before any serial traffic, and the error must be the sole log line.
TEST(Kav200Gpio, BadPinsFailWithTheAnalysisError) {
  const std::pair<const char*, const char*> refused[] = {
      {"KAV200-L7", "<GPIO32,GPIO0,1>"}, {"KAV200-T9", "<GPIO0,GPIO32,1>"}, {"KAV200", "<GPIO48,GPIO0,1>"},
      {"KAV200-M1", "<GPIO0,GPIO48,1>"}, {"KAV200-M4", "<GPIO64,GPIO0,1>"}, {"KAV200-L5", "<GPIO5,GPIOx,1>"}};
  for (const auto& [family, entry] : refused) {
    RecordingLog log;
    GpioContext context{log, nullptr, entry};
    EXPECT_EQ(chip::general_gpio_test(family, context), 1) << family << entry;
    EXPECT_EQ(log.lines, (std::vector<Line>{{1, "analysis gpio hex val error"}})) << family << entry;
  }
}

// Words are joined from last to first, 32 binary digits each, so the text reads from the highest
// pin down: the 1 of 0x1 becomes the last digit and the top bit of 0x80000000 the first. Blanks
// around a word are accepted, and text that is not hex throws.
TEST(Kav200Gpio, GetBinGpioAndFormat) {
  RecordingLog log;
  GpioContext context{log, nullptr, ""};
  chip::KAV200L7GPIO tester(context);
  EXPECT_EQ(tester.get_bin_gpio({"0x1", "0x80000000"}), "1" + std::string(31, '0') + std::string(31, '0') + "1");
  EXPECT_EQ(tester.get_bin_gpio({"0xC", " 0x0 "}), std::string(60, '0') + "1100");
  EXPECT_THROW(tester.get_bin_gpio({"0x1", "zz"}), std::invalid_argument);
  EXPECT_EQ(chip::KAV200GPIO::format_gpio_val(0), "0x0");
  EXPECT_EQ(chip::KAV200GPIO::format_gpio_val(0xC000800), "0xc000800");
}

TEST(Kav200Gpio, FailGpioModes) {
  RecordingLog log;
  GpioContext context{log, nullptr, "<GPIO0,GPIO1,1>;<GPIO31,GPIO30,0>;<GPIO7,GPIO6,1>"};
  chip::KAV200L7GPIO tester(context);
  // Mode 1 finds a pin's partner through the groups, so the list must be analysed first. The lines
  // this writes are then dropped, because the comparison below covers the whole log.
  tester.analysis_gpio_hex_val();
  log.lines.clear();

  // Mode 0: pin 31 holds the first two digits, pin 0 the last two.
  const std::string bits = "10" + std::string(60, '0') + "01";
  // The result is indexed by pin number, against the order of the digits: the leading "10" marks
  // entry 31 and the trailing "01" entry 0. The log follows the digits, so 31 is reported first.
  std::vector<int> expected(32, 0);
  expected[0] = expected[31] = 1;
  EXPECT_EQ(tester.kav200_fail_GPIO(bits, 0), expected);
  EXPECT_EQ(log.lines, (std::vector<Line>{{1, "debug:IO_31 is fail"}, {1, "debug:IO_0 is fail"}}));
  EXPECT_TRUE(log.ui.empty());

  // Mode 1: marks pin 0 first; every marked pin as its pair.
  log.lines.clear();
  std::string marks(32, '0');
  marks[0] = marks[31] = '1';
  tester.kav200_fail_GPIO(marks, 1);
  const std::vector<std::string> pairs{"out:1 to in:0 is fail", "out:30 to in:31 is fail"};
  EXPECT_EQ(log.ui, pairs);
  EXPECT_EQ(log.of_type(1), pairs);

  // A marked pin that is no group's input ends the list there.
  log.ui.clear();
  // Pin 6 is the output of its group. The marks are walked upwards from pin 0, so pair 0 is
  // reported, pin 6 throws, and pins 7 and 31 are not reached.
  marks[6] = marks[7] = '1';
  EXPECT_THROW(tester.kav200_fail_GPIO(marks, 1), std::runtime_error);
  EXPECT_EQ(log.ui, (std::vector<std::string>{"out:1 to in:0 is fail"}));
}

// ---- the families ----

TEST(GpioChipMap, FamiliesInOrderWithTheirTesters) {
  struct Case {
    const char* family;
    const char* chip_disc;  // empty: KAV100
    // Number of 32-bit words in a command at two bits per pin: 2 covers 32 pins, 3 covers 48 and 4
    // covers 64.
    int cmd_len;
  };
  const Case cases[] = {{"KAV200", "KAV200", 3},
                        {"KAV200-M1", "KAV200M1", 3},
                        {"KAV200-M4", "KAV200M4", 4},
                        {"KAV200-L5", "KAV200L5", 2},
                        {"KAV200-L7", "KAV200L7", 2},
                        {"KAV200-L8", "KAV200L8", 2},
                        {"KAV100", "", 0},
                        {"KAV200-T9", "KAV200T9", 2}};
  // Must hold before the loop, which uses positions in this table as indexes into GPIO_CHIP_MAP. A
  // family added to the map needs a row at the same position here.
  ASSERT_EQ(chip::GPIO_CHIP_MAP.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(chip::GPIO_CHIP_MAP[i].family, c.family);
    RecordingLog log;
    GpioContext context{log, nullptr, ""};
    const auto tester = chip::make_gpio_tester(c.family, context);
    const auto* kav200 = dynamic_cast<const chip::KAV200GPIO*>(tester.get());
    if (*c.chip_disc == '\0') {
      EXPECT_NE(dynamic_cast<const chip::KAV100GPIO*>(tester.get()), nullptr);
      continue;
    }
    ASSERT_NE(kav200, nullptr) << c.family;
    EXPECT_EQ(kav200->CHIP_DISC, c.chip_disc);
    EXPECT_EQ(kav200->cmd_len, c.cmd_len);
  }
}

TEST(GpioChipMap, TwoFieldGroupFailsEveryFamily) {
  // KAV110 is not in the map and is added by hand. It fails for want of a tester, not because of
  // the pair list, so its output is not checked below.
  std::vector<std::string> families{"KAV110"};
  for (const auto& entry : chip::GPIO_CHIP_MAP) families.emplace_back(entry.family);
  for (const std::string& family : families) {
    RecordingLog log;
    GpioContext context{log, nullptr, "<GPIO10,GPIO11>"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(chip::general_gpio_test(family, context), 1) << family;
    const std::string out = testing::internal::GetCapturedStdout();
    if (family == "KAV100") {
      EXPECT_EQ(out, "GPIO format invalid\n");
    } else if (family != "KAV110") {
      EXPECT_TRUE(log.has(1, "analysis gpio hex val error")) << family;
    }
  }
}

// The pair list is valid here, so the return of 1 comes from the family alone. Comparing whole
// vectors shows that one log line and one UI line are all that is written.
TEST(GpioChipMap, FamilyWithoutTesterFailsClearly) {
  for (const char* family : {"KAV110", "KAV999"}) {
    RecordingLog log;
    GpioContext context{log, nullptr, kExample};
    EXPECT_EQ(chip::general_gpio_test(family, context), 1);
    EXPECT_EQ(log.lines, (std::vector<Line>{{3, std::string("no GPIO tester for chip family ") + family}}));
    EXPECT_EQ(log.ui, (std::vector<std::string>{"GPIO TEST NOK"}));
  }
}

// ---- against emulated modules ----

// A module in a slot with its RAM test image running, and the station's
// download port to it.
class EmulatedModule {
 public:
  // Members are initialised in declaration order, and station_ takes slot_ and family_, so both
  // must stay declared before it. The sync has to come before the image load. EXPECT is used
  // because the fatal ASSERT macros of gtest cannot stand in a constructor.
  explicit EmulatedModule(modsim::ModuleSpec spec) : family_(spec.family), slot_(spec), station_(slot_, family_) {
    EXPECT_TRUE(station_.sync());
    station_.load_image(family_, spec.command_baud());
  }
  // The station keeps ownership, so the pointer must not be used after this object is gone.
  serial::SerialPort* port() { return station_.rom->_port.get(); }
  int run(const std::string& pairs) {
    GpioContext context{log, port(), pairs};
    return chip::general_gpio_test(family_, context);
  }
  RecordingLog log;

 private:
  std::string family_;
  modsim::EmulatedSlot slot_;
  StationSide station_;
};

// The default wiring matches the pairs of kExample. A test with another pair list has to pass its
// own wiring, or the inputs will not follow the outputs.
modsim::ModuleSpec module(const std::string& family, std::vector<std::pair<int, int>> pairs = {{5, 12}, {13, 4}}) {
  modsim::ModuleSpec spec;
  spec.family = family;
  spec.crystal_mhz = family == "KAV100" ? 26 : 40;
  spec.wiring.pairs = std::move(pairs);
  return spec;
}

const std::string kHeading = "INPUT    -> OUTPUT    OUTPUT-VOLTAGE      RESULT    ";

// In step 1 output 12 is high and takes input 5 with it: 0x1000 + 0x20 = 0x1020. Step 2 inverts
// the levels, so output 4 is high and takes input 13 with it: 0x10 + 0x2000 = 0x2010. The voltage
// column shows 1 in step 1 and 0 in step 2 for both rows, whatever level the group has.
TEST(Kav100GpioEmulated, PassWithStepTables) {
  EmulatedModule dut(module("KAV100"));
  EXPECT_EQ(dut.run(kExample), 0);
  const RecordingLog& log = dut.log;
  EXPECT_EQ(log.ui, (std::vector<std::string>{"GPIO TEST PASS"}));
  for (const Line& line : std::vector<Line>{{1, "gpio_test 0x3030 0x1000 0x1010\n\r"},
                                            {2, "val_rd: 0x1020"},
                                            {1, "val_tgt: 0x1020"},
                                            {1, "gpio_test 0x3030 0xefff 0x1010\n\r"},
                                            {2, "val_rd: 0x2010"},
                                            {2, "gpio cmd res:gpio_test set PASS\r\n"},
                                            {2, "GPIO_READ,0x2010\r\n"},
                                            {3, "general_test_gpio test pass"}}) {
    EXPECT_TRUE(log.has(line.first, line.second)) << line.second;
  }
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), Line{0, "GPIO read cmd return ok"}), 2);
  EXPECT_EQ(log.of_type(4),
            (std::vector<std::string>{
                "\nGPIO TEST FOR STEP 1:", kHeading, "GPIO5    -> GPIO12         1              PASS      ",
                "GPIO13   -> GPIO4          1              PASS      ", "\nGPIO TEST FOR STEP 2:", kHeading,
                "GPIO5    -> GPIO12         0              PASS      ",
                "GPIO13   -> GPIO4          0              PASS      "}));
}

TEST(Kav100GpioEmulated, SeventeenPins) {
  EmulatedModule dut(module("KAV100", {{16, 0}}));
  EXPECT_EQ(dut.run("<GPIO16,GPIO0,1>"), 0);
  EXPECT_TRUE(dut.log.has(1, "gpio_test 0x10001 0x1fffe 0x1\n\r"));
  EXPECT_TRUE(dut.log.has(2, "val_rd: 0x10001"));
}

// With input 5 open only output 12 shows in step 1, so 0x1000 is read where 0x1020 is wanted. In
// step 2 output 12 is low, so the open input makes no difference. Step 2 runs despite the failure,
// which gives eight table lines: a title, a heading and two rows per step.
TEST(Kav100GpioEmulated, OpenInputFailsStepOne) {
  modsim::ModuleSpec spec = module("KAV100");
  spec.wiring.open = {5};
  EmulatedModule dut(spec);
  EXPECT_EQ(dut.run(kExample), 1);
  const RecordingLog& log = dut.log;
  EXPECT_TRUE(log.ui.empty());
  EXPECT_TRUE(log.has(0, "step1  fail"));
  EXPECT_TRUE(log.has(3, "\r\nGPIO read cmd return fail:GPIO_READ,0x1000\r\n;target:0x1020\r\n"));
  EXPECT_FALSE(log.has(0, "step2  fail"));
  EXPECT_TRUE(log.has(3, "gpio test fail,please check step log for err info"));
  const auto report = log.of_type(4);
  ASSERT_EQ(report.size(), 8u);
  EXPECT_EQ(report[2], "GPIO5    -> GPIO12         1              FAIL      ");
  EXPECT_EQ(report[3], "GPIO13   -> GPIO4          1              PASS      ");
}

// Step 1 drives pin 4 low anyway, so being stuck changes nothing there. The inverted levels of
// step 2 drive it high, it stays low, and row 7 shows FAIL while the run still returns 0. The
// return value therefore cannot be read off the table.
TEST(Kav100GpioEmulated, LowGroupIsDrivenButNotJudged) {
  // Both pins of the group with level 0 read low in both steps.
  modsim::ModuleSpec spec = module("KAV100");
  spec.wiring.stuck_low = {4};
  EmulatedModule dut(spec);
  EXPECT_EQ(dut.run(kExample), 0);
  const auto report = dut.log.of_type(4);
  ASSERT_EQ(report.size(), 8u);
  EXPECT_EQ(report[3], "GPIO13   -> GPIO4          1              PASS      ");
  EXPECT_EQ(report[7], "GPIO13   -> GPIO4          0              FAIL      ");
}

// Each step makes three attempts, counted 0 to 2, and step 2 is tried even though step 1 failed,
// which gives six messages. With no value read, no table is written.
TEST(Kav100GpioEmulated, SilentImageThreeTriesPerStep) {
  modsim::ModuleSpec spec = module("KAV100");
  spec.faults.gpio_silent = true;
  EmulatedModule dut(spec);
  EXPECT_EQ(dut.run(kExample), 1);
  const RecordingLog& log = dut.log;
  std::vector<std::string> debug;
  for (const std::string& text : log.of_type(3)) {
    if (text.rfind("gpio cmd return", 0) == 0) debug.push_back(text);
  }
  std::vector<std::string> expected;
  for (int step = 0; step < 2; ++step) {
    for (int count = 0; count < 3; ++count) {
      expected.push_back("gpio cmd return value exception,count is " + std::to_string(count));
    }
  }
  EXPECT_EQ(debug, expected);
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), Line{3, "rewrite gpio cmd..."}), 6);
  EXPECT_FALSE(log.has_text("step2,read gpio value exception"));
  EXPECT_TRUE(log.of_type(4).empty());
}

// The families cover two, three and four command words. The log names them without the dash. The
// line of 135 stars frames the failure summary, so a passing run must not contain it; the lines of
// 66 stars belong to the steps.
TEST(Kav200GpioEmulated, PassAcrossFamilies) {
  for (const char* family : {"KAV200", "KAV200-L5", "KAV200-M4", "KAV200-T9"}) {
    SCOPED_TRACE(family);
    EmulatedModule dut(module(family));
    EXPECT_EQ(dut.run(kExample), 0);
    const RecordingLog& log = dut.log;
    EXPECT_EQ(log.ui, (std::vector<std::string>{"GPIO TEST OK:step 1", "GPIO TEST OK:step 2"}));
    const std::string disc = common::replace_all(family, "-", "");
    EXPECT_TRUE(log.has(3, std::string(66, '*') + "\r\nstart " + disc + " gpio test :step_2"));
    EXPECT_TRUE(log.has(3, "general_test_gpio_" + disc + " step_1 test ok\r\n " + std::string(66, '*') + "\r\n"));
    EXPECT_TRUE(log.has(2, "GPIO TEST END\r\n"));
    EXPECT_FALSE(log.has_text(std::string(135, '*') + "\r\n"));
  }
}

// The six words of step 1 are split: the first three are sent with KAV_TEST_GPIO, the last three
// are the target that the image's result has to equal. The voltage column shows the level each
// group drives in that step, so the second row goes from 0 to 1.
TEST(Kav200GpioEmulated, CommandLinesAndStepTable) {
  EmulatedModule dut(module("KAV200"));
  EXPECT_EQ(dut.run(kExample), 0);
  const RecordingLog& log = dut.log;
  EXPECT_TRUE(log.has(1, "GPIO TEST CMD:KAV_TEST_GPIO 0x7000600 0x0 0x0\r"));
  EXPECT_TRUE(log.has(1, "KAV_TARGET_GPIO 0x8000c00 0x0 0x0"));
  EXPECT_TRUE(log.has(1, "GPIO TEST CMD:KAV_TEST_GPIO 0x6000700 0x0 0x0\r"));
  EXPECT_TRUE(log.has(2, "gpio_result is:['0x8000c00', '0x0', '0x0'] "));
  EXPECT_TRUE(log.has(1, "cmdstop_gpio"));
  EXPECT_EQ(log.of_type(4),
            (std::vector<std::string>{
                "\nGPIO TEST FOR STEP 1:", kHeading, "GPIO5    -> GPIO12         1              PASS      ",
                "GPIO13   -> GPIO4          0              PASS      ", "\nGPIO TEST FOR STEP 2:", kHeading,
                "GPIO5    -> GPIO12         0              PASS      ",
                "GPIO13   -> GPIO4          1              PASS      "}));
}

TEST(Kav200GpioEmulated, LowestAndHighestPinInTheSummary) {
  struct Case {
    const char* family;
    int high;  // the family's highest pin
  };
  for (const Case& c : {Case{"KAV200-L7", 31}, Case{"KAV200-M4", 63}}) {
    SCOPED_TRACE(c.family);
    // Pin 0 is open: its high step fails; the highest pin is stuck low: its
    // high step (step 2, as its group's level is 0) fails.
    modsim::ModuleSpec spec = module(c.family, {{0, 1}, {c.high, c.high - 1}, {5, 12}});
    spec.wiring.open = {0};
    spec.wiring.stuck_low = {c.high};
    EmulatedModule dut(spec);
    const std::string high = std::to_string(c.high), below = std::to_string(c.high - 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dut.run("<GPIO0,GPIO1,1>;<GPIO" + high + ",GPIO" + below + ",0>;<GPIO5,GPIO12,1>"), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // Two digits per pin, highest pin first: 64 digits for 32 pins, 128 for 64. A missed high
    // reads 10 where 11 was wanted, so the xor leaves 01 in that pin's digits: at the very end for
    // pin 0 in step 1, at the very start for the highest pin in step 2.
    const std::size_t digits = static_cast<std::size_t>(2 * (c.high + 1));
    EXPECT_NE(out.find("target ^ result is   " + std::string(digits - 1, '0') + "1\n"), std::string::npos);
    EXPECT_NE(out.find("target ^ result is   01" + std::string(digits - 2, '0') + "\n"), std::string::npos);

    const RecordingLog& log = dut.log;
    const std::string summary_first = "out:1 to in:0 is fail",
                      summary_last = "out:" + below + " to in:" + high + " is fail";
    EXPECT_EQ(log.ui,
              (std::vector<std::string>{"GPIO TEST NOK:step 1", "GPIO TEST NOK:step 2", summary_first, summary_last}));
    // The marks hold one digit per pin in the opposite order, so pin 0 is at the front and the
    // highest pin at the back.
    std::string step1_marks(static_cast<std::size_t>(c.high + 1), '0'), step2_marks = step1_marks;
    step1_marks.front() = '1';
    step2_marks.back() = '1';
    for (const Line& line : std::vector<Line>{{1, "debug:IO_0 is fail"},
                                              {1, "fail io in 1st step is " + step1_marks},
                                              {1, "debug:IO_" + high + " is fail"},
                                              {1, "fail io in 2nd step is " + step2_marks},
                                              {3, "general_test_gpio step_1 test nok\r\n"},
                                              {3, "general_test_gpio step_2 test nok\r\n"}}) {
      EXPECT_TRUE(log.has(line.first, line.second)) << line.second;
    }
    const std::string stars = std::string(135, '*') + "\r\n";
    const std::vector<std::string> para_in = log.of_type(1);
    const auto summary = std::find(para_in.begin(), para_in.end(), stars);
    // Takes everything from the first star line to the end, so the summary must be the last type 1
    // output and hold just the two pairs between its star lines.
    EXPECT_EQ(std::vector<std::string>(summary, para_in.end()),
              (std::vector<std::string>{stars, summary_first, summary_last, stars}));
    const auto report = log.of_type(4);
    // Each step writes a title, a heading and three rows, so the rows are 2 to 4 and 7 to 9. Row 3
    // is the stuck pin in step 1, where low is expected, and row 8 the same pin in step 2, where
    // high is. The result column starts at character 42.
    ASSERT_EQ(report.size(), 10u);
    EXPECT_EQ(report[2], "GPIO0    -> GPIO1          1              FAIL      ");
    EXPECT_EQ(report[3].substr(0, 4 + high.size()), "GPIO" + high);
    EXPECT_EQ(report[3].substr(42), "PASS      ");
    EXPECT_EQ(report[8].substr(42), "FAIL      ");
  }
}

TEST(Kav200GpioEmulated, StepResultsOfImageFaults) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer. Each one sets a single
    // fault on a fresh spec.
    void (*fault)(modsim::Faults&);
    int result;
    std::vector<std::string> ui;
    std::vector<Line> lines;
  };
  // The result is compared before the end reply is awaited, so the missing end leaves a step OK
  // followed by an END NOK. The short result fails although its one word equals the target word,
  // because this family needs two. Both return -1, silence returns 1.
  const Case cases[] = {
      {"silent",
       [](modsim::Faults& f) { f.gpio_silent = true; },
       1,
       {"GPIO TEST NOK:step 1"},
       {{3, "general_test_gpio_KAV200L8 test fail,read value is null"},
        {3, "general_test_gpio step_1 test nok, no serial data catch\r\n"}}},
      {"no END",
       [](modsim::Faults& f) { f.gpio_no_end = true; },
       -1,
       {"GPIO TEST OK:step 1", "GPIO END NOK:step 1"},
       {{3, "GPIO END NOK:step 1\r\n"}, {2, ""}}},
      {"short result",
       [](modsim::Faults& f) { f.gpio_result_words = 1; },
       -1,
       {"GPIO TEST NOK:step 1"},
       {{2, "gpio_result is:['0x8000c00'] "}, {3, "general_test_gpio step_1 test nok\r\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    modsim::ModuleSpec spec = module("KAV200-L8");
    c.fault(spec.faults);
    EmulatedModule dut(spec);
    GpioContext context{dut.log, dut.port(), kExample};
    chip::KAV200L8GPIO tester(context);
    // general_test_gpio is called directly, with index 0 for step 1, so the pair list has to be
    // analysed by hand first.
    tester.analysis_gpio_hex_val();
    EXPECT_EQ(tester.general_test_gpio(0), c.result);
    EXPECT_EQ(dut.log.ui, c.ui);
    for (const Line& line : c.lines) EXPECT_TRUE(dut.log.has(line.first, line.second)) << line.second;
    // No mismatch was captured, so no pins can be blamed.
    EXPECT_EQ(tester.result_gpio, "");
    EXPECT_EQ(tester.target_gpio, "");
  }
}

// The station's side of a line to a scripted RAM test image that answers
// every line starting with a key with its text, until the image is gone.
class ScriptedImage {
 public:
  // The thread starts in the body, once wire_, answers_ and stop_ exist, since it uses all three.
  explicit ScriptedImage(std::vector<std::pair<std::string, std::string>> answers)
      : wire_(std::make_shared<serial::PipeWire>()), port_(wire_, 115200), answers_(std::move(answers)) {
    port_.open();
    port_.set_timeout(300ms);
    thread_ = std::thread([this] {
      // Lives outside the loop because a line may arrive in several pieces. It is acted on at a CR
      // or LF and then emptied.
      std::string line;
      while (!stop_) {
        // The 20 ms limit brings the loop back to stop_ even when nothing arrives, so the join in
        // the destructor does not wait for more input.
        const auto event = wire_->next_event(20ms);
        if (!event || event->kind != serial::PipeWire::Event::Kind::data) continue;
        for (char c : event->data) {
          if (c != '\r' && c != '\n') {
            line += c;
            continue;
          }
          // The first key that starts the line wins, so a key that is a prefix of another must be
          // listed after it. A line without a matching key gets no reply.
          for (const auto& [key, text] : answers_) {
            if (!line.empty() && line.rfind(key, 0) == 0) {
              wire_->device_write(text);
              break;
            }
          }
          line.clear();
        }
      }
    });
  }
  // The thread uses the members, so it has to be joined before they are destroyed. Destroying a
  // std::thread that is still joinable would also terminate the program.
  ~ScriptedImage() {
    stop_ = true;
    thread_.join();
  }
  serial::SerialPort& port() { return port_; }

 private:
  std::shared_ptr<serial::PipeWire> wire_;
  serial::PipePort port_;
  std::vector<std::pair<std::string, std::string>> answers_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The fixed reply 0x4c2 holds 10 (low) for pin 0, 11 (high) for pin 3, 01 for pin 5 and 00 for pin
// 9. Step 1 wants 11 on the three inputs, so pins 0, 5 and 9 differ; step 2 wants 10, so pins 3, 5
// and 9 differ. Each step's summary walks upwards, names its first pin and stops at pin 5, so pin
// 9 is not named.
TEST(Kav200GpioScripted, SummaryStopsAtPinOutsideTheGroups) {
  // Pins 0, 3 and 9 are inputs; the image also reports pin 5, so the marks
  // are pins 0 and 5 (and 9) in step 1 and pins 3 and 5 (and 9) in step 2.
  ScriptedImage image({{"KAV_TEST_GPIO", "Input result:0x4c2,0x0\r\n"}, {"cmdstop_gpio", "end\r\n"}});
  RecordingLog log;
  GpioContext context{log, &image.port(), "<GPIO0,GPIO1,1>;<GPIO3,GPIO2,1>;<GPIO9,GPIO8,1>"};
  testing::internal::CaptureStdout();
  EXPECT_EQ(chip::general_gpio_test("KAV200-L7", context), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("fail gpio show func error, skip it\n"), std::string::npos);
  EXPECT_EQ(log.ui, (std::vector<std::string>{"GPIO TEST NOK:step 1", "GPIO TEST NOK:step 2", "out:1 to in:0 is fail",
                                              "out:2 to in:3 is fail"}));
  EXPECT_TRUE(log.has(1, "fail io in 1st step is 1000010001" + std::string(22, '0')));
  EXPECT_TRUE(log.has(1, "fail io in 2nd step is 0001010001" + std::string(22, '0')));
  const std::string stars = std::string(135, '*') + "\r\n";
  // The closing star line is written even though both lists were cut short.
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), Line{1, stars}), 2);
}

// The set command is answered properly and just the read lacks a hex number, which takes another
// path than a silent image: the exception message appears twice over the two steps, no value is
// logged as 0x0, and no table is written.
TEST(Kav100GpioScripted, ReadWithoutHexValueFailsTheStep) {
  ScriptedImage image({{"gpio_test", "gpio_test set PASS\r\n"}, {"gpio_read", "GPIO_READ,zz\r\n"}});
  RecordingLog log;
  GpioContext context{log, &image.port(), kExample};
  EXPECT_EQ(chip::general_gpio_test("KAV100", context), 1);
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), Line{3, "step2,read gpio value exception"}), 2);
  EXPECT_FALSE(log.has_text("val_rd: 0x0"));
  EXPECT_TRUE(log.of_type(4).empty());
}

}  // namespace
