// The RAM test image of the emulator as the station meets it: start-up
// print, RF self-test, GPIO in both languages.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "modsim/rf_profiles.h"
#include "support/emulated_fixtures.h"

namespace {

using modsim::EmulatedSlot;
using modsim::ModuleSpec;
using RamImage = testrig::ImageRunningTest;

// Brings a profile to the form in which lines arrive: blank lines go, and each other line ends in
// CR LF whether the text had LF or CR LF.
std::vector<std::string> profile_lines(const char* profile) {
  std::vector<std::string> lines;
  std::istringstream in(profile);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line + "\r\n");
  }
  return lines;
}

struct RfCase {
  const char* family;
  const char* profile;
  const char* end_line;
};

TEST_F(RamImage, RfSelfTestLineForLine) {
  const RfCase cases[] = {{"KAV200-L7", modsim::kKav200Profile, "MODULE_TEST EDN!!!\r\n"},
                          {"KAV100", modsim::kKav100Profile, "MODULE_TEST END!!!\r\n"},
                          {"KAV110", modsim::kKav100Profile, "req_suc\r\n"}};
  for (const RfCase& c : cases) {
    plug(module_for(c.family));
    ASSERT_TRUE(sync()) << c.family;
    load_image(c.family);
    EXPECT_NE(startup().find("ram test ready"), std::string::npos) << c.family;
    send("kav_en_retest\r");
    auto expected = profile_lines(c.profile);
    // KAV110 shares the profile of KAV100 but closes with "req_suc", so the last line comes from
    // the case, not the profile.
    expected.back() = c.end_line;
    EXPECT_EQ(lines_until(c.end_line), expected) << c.family;
  }
}

TEST_F(RamImage, CommandRateOfKav200L5At26MHz) {
  ModuleSpec spec = module_for("KAV200-L5");
  spec.crystal_mhz = 26;
  // A start-up print of 2500 bytes or more has to be over before the self-test: the first line
  // after the command must be the START line, not a remainder of the print.
  spec.faults.startup_bytes = 2500;
  plug(spec);
  ASSERT_TRUE(sync());
  load_image("KAV200-L5", 74880);
  EXPECT_GE(startup().size(), 2500u);
  send("kav_en_retest\r");
  const auto lines = lines_until("MODULE_TEST EDN!!!");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "MODULE_TEST START!!!\r\n");
}

TEST_F(RamImage, FiguresOutOfLimitsOnTheFirstRunOrAlways) {
  for (bool always : {false, true}) {
    ModuleSpec spec = module_for("KAV200");
    // The override replaces all that follows the colon, hence the leading space: the line becomes
    // "rssi: -95".
    spec.rf.overrides = {{"rssi", " -95"}};
    spec.rf.overrides_always = always;
    plug(spec);
    ASSERT_TRUE(sync());
    load_image("KAV200");
    for (int run = 1; run <= 2; ++run) {
      send("kav_en_retest\r");
      const auto lines = lines_until("MODULE_TEST EDN!!!");
      const bool low = std::find(lines.begin(), lines.end(), "rssi: -95\r\n") != lines.end();
      const bool normal = std::find(lines.begin(), lines.end(), "rssi: -52\r\n") != lines.end();
      // Without `always`, run 1 prints -95 and run 2 the normal -52; with it both print -95.
      // Looking for both lines also catches a run that prints both or neither.
      EXPECT_EQ(low, run == 1 || always) << "run " << run;
      EXPECT_EQ(normal, !(run == 1 || always)) << "run " << run;
    }
  }
}

TEST_F(RamImage, StallAndEndFlagFaults) {
  struct Case {
    const char* what;
    int stall_after;
    modsim::RfSpec::EndFlag end;
    std::size_t lines;
    const char* last;
  };
  const std::size_t all = profile_lines(modsim::kKav200Profile).size();
  const Case cases[] = {
      {"stall", 7, modsim::RfSpec::EndFlag::normal, 7, "SVN_Version: r2231\r\n"},
      {"missing", -1, modsim::RfSpec::EndFlag::missing, all - 1, "fb_rx_num_sum: 10,10,10,10,10,10,\r\n"},
      {"misspelt", -1, modsim::RfSpec::EndFlag::misspelt, all, "MODULE_TEST END!!!\r\n"}};
  for (const Case& c : cases) {
    ModuleSpec spec = module_for("KAV200-M4");
    spec.rf.stall_after = c.stall_after;
    spec.rf.end_flag = c.end;
    plug(spec);
    ASSERT_TRUE(sync());
    load_image("KAV200-M4");
    send("kav_en_retest\r");
    // The end flag awaited here comes in none of the three cases, so this returns what arrived
    // before the wait ran out. "END" is the misspelling, as this family's proper flag reads "EDN".
    const auto lines = lines_until("MODULE_TEST EDN!!!");
    EXPECT_EQ(lines.size(), c.lines) << c.what;
    if (!lines.empty()) {
      EXPECT_EQ(lines.back(), c.last) << c.what;
    }
  }
}

TEST_F(RamImage, ImageOfAnotherFamilyDoesNotRun) {
  EmulatedSlot& slot = plug(module_for("KAV200-L7")).module();
  ASSERT_TRUE(sync());
  load_image("KAV200-M4");
  EXPECT_EQ(startup(), "");
  EXPECT_EQ(slot.mode(), EmulatedSlot::Mode::dead);
  send("kav_en_retest\r");
  EXPECT_TRUE(lines_until("EDN").empty());
}

// The pairs of the worked example: input 5 from output 12, input 13 from 4.
modsim::Wiring example_wiring() {
  return {{{5, 12}, {13, 4}}, {}, {}, {}};
}

TEST_F(RamImage, Kav100GpioLanguage) {
  struct Case {
    const char* what;
    modsim::Wiring wiring;
    const char* read;
  };
  modsim::Wiring open = example_wiring();
  open.open = {5};
  modsim::Wiring stuck = example_wiring();
  stuck.stuck_high = {13};
  // Worked through: 0x3030 names pins 4, 5, 12 and 13, 0x1010 the outputs 4 and 12, 0x1000 the
  // high one, 12. Input 5 follows 12 and input 13 follows 4, so bits 12 and 5 read high: 0x1020.
  // With 5 open its bit goes, 0x1000; with 13 stuck high bit 13 joins, 0x3020.
  const Case cases[] = {{"good", example_wiring(), "GPIO_READ,0x1020\r\n"},
                        {"open input", open, "GPIO_READ,0x1000\r\n"},
                        {"stuck high", stuck, "GPIO_READ,0x3020\r\n"}};
  for (const Case& c : cases) {
    ModuleSpec spec = module_for("KAV100");
    spec.wiring = c.wiring;
    plug(spec);
    ASSERT_TRUE(sync());
    load_image("KAV100");
    send("gpio_test 0x3030 0x1000 0x1010\n\r");
    EXPECT_NE(lines_until("PASS").back().find("PASS"), std::string::npos) << c.what;
    send("gpio_read\n\r");
    EXPECT_EQ(lines_until("GPIO_READ").back(), c.read) << c.what;
  }
}

TEST_F(RamImage, Kav200GpioLanguage) {
  modsim::Wiring open = example_wiring();
  open.open = {12};
  for (bool broken : {false, true}) {
    ModuleSpec spec = module_for("KAV200");
    spec.wiring = broken ? open : example_wiring();
    plug(spec);
    ASSERT_TRUE(sync());
    load_image("KAV200");
    // Each pin takes two bits, 16 pins to a word: 3 drives high, 2 drives low, 1 makes an input.
    // 0x7000600 is thus 12 high, 4 low, 13 and 5 inputs. In the result 3 is high and 2 low:
    // 0x8000c00 has 5 high and 13 low, and with 12 open 5 drops too, giving 0x8000800.
    send("KAV_TEST_GPIO 0x7000600 0x0 0x0 0x8000c00 0x0 0x0\r");
    EXPECT_EQ(lines_until("Input result").back(),
              broken ? "Input result:0x8000800,0x0,0x0\r\n" : "Input result:0x8000c00,0x0,0x0\r\n");
    // The levels the other way round: 12 low, 4 high. Input 5 now reads low with or without the
    // break, so both wirings give 0xc000800 and the first pattern alone finds the fault.
    send("KAV_TEST_GPIO 0x6000700 0x0 0x0 0xc000800 0x0 0x0\r");
    EXPECT_EQ(lines_until("Input result").back(), "Input result:0xc000800,0x0,0x0\r\n");
    send("cmdstop_gpio\r");
    EXPECT_NE(lines_until("END").back().find("END"), std::string::npos);
  }
}

// What the observer (kav-modsim's log) is told, from its setting on; the
// slot may tell more after this is gone.
class ToldEntries {
 public:
  explicit ToldEntries(EmulatedSlot& slot) {
    // The observer holds its own shared_ptr to the entries and not `this`, so a call after the
    // destructor still finds a live mutex and list.
    slot.set_observer([told = told_](const std::string& what) {
      {
        std::lock_guard lock(told->mutex);
        told->entries.push_back(what);
      }
      // Outside the lock, so a woken waiter does not run straight into a mutex still held.
      told->changed.notify_all();
    });
  }
  // The entries once one starts with `prefix`, or all of them after a second.
  std::vector<std::string> until(const std::string& prefix) const {
    std::unique_lock lock(told_->mutex);
    // The predicate is tested before the first wait too, so an entry told earlier counts. A
    // timeout is no error here: the caller's assertions judge what came.
    told_->changed.wait_for(lock, std::chrono::seconds(1), [&] {
      return std::any_of(told_->entries.begin(), told_->entries.end(),
                         [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    });
    return told_->entries;
  }

 private:
  struct Told {
    std::mutex mutex;  // guards entries
    std::condition_variable changed;
    std::vector<std::string> entries;
  };
  std::shared_ptr<Told> told_ = std::make_shared<Told>();
};

struct Traffic {
  int port = 0;
  int rate = 0;
  std::size_t to_module = 0;
  std::size_t from_module = 0;
};

std::optional<Traffic> traffic_of(const std::string& entry) {
  Traffic t;
  // Four conversions are the test for a traffic entry: text such as "reset" converts nothing and
  // gives nullopt. What follows the last number is not compared.
  if (std::sscanf(entry.c_str(), "port%d traffic at %d baud: %zu bytes to the module, %zu from it", &t.port, &t.rate,
                  &t.to_module, &t.from_module) != 4)
    return std::nullopt;
  return t;
}

TEST_F(RamImage, LogCountsTheBytesOfTheRfSelfTestAndItsPacing) {
  ModuleSpec spec = module_for("KAV200-L7");
  spec.rf.line_gap = std::chrono::milliseconds(2);
  plug(spec, /*paced=*/true);
  ASSERT_TRUE(sync());
  load_image("KAV200-L7");
  const ToldEntries told(module());
  send("kav_en_retest\r");
  const auto lines = lines_until("MODULE_TEST EDN!!!");
  std::size_t output_bytes = 0;
  for (const std::string& line : lines) output_bytes += line.size();
  std::string banner = reset_and_listen(115200);
  banner += port().read(100);  // the banner is longer than one listen

  const auto entries = told.until("port1 traffic at 115200 baud: 0 bytes");
  const auto run = std::find(entries.begin(), entries.end(), "rf self-test run 1");
  ASSERT_NE(run, entries.end());
  ASSERT_NE(run, entries.begin());
  // The bytes of the command are logged before the run they start, in an entry of their own: 14
  // for "kav_en_retest" and its carriage return.
  ASSERT_TRUE(traffic_of(*(run - 1)));
  EXPECT_EQ(traffic_of(*(run - 1))->to_module, std::string("kav_en_retest\r").size());
  ASSERT_NE(run + 1, entries.end());
  EXPECT_EQ(*(run + 1),
            "rf self-test output: " + std::to_string(lines.size()) + " lines, 2 ms apart, ends with its end flag");
  std::size_t from_module = 0;
  auto entry = run + 2;
  // The output may be split over several traffic entries, so they are added up until the reset;
  // their sum must match what the client read.
  for (; entry != entries.end() && *entry != "reset"; ++entry) {
    const auto traffic = traffic_of(*entry);
    ASSERT_TRUE(traffic) << *entry;
    EXPECT_EQ(traffic->rate, 115200);
    from_module += traffic->from_module;
  }
  EXPECT_EQ(from_module, output_bytes);
  // the boot banner is a line of its own
  entry = std::find(entry, entries.end(), "boot rom");
  ASSERT_NE(entry, entries.end());
  ASSERT_NE(entry + 1, entries.end());
  EXPECT_EQ(*(entry + 1),
            "port1 traffic at 115200 baud: 0 bytes to the module, " + std::to_string(banner.size()) + " from it");
}

TEST_F(RamImage, LogSaysWhenTheRfOutputEndsInSilence) {
  ModuleSpec stalled = module_for("KAV200-L7");
  stalled.rf.stall_after = 3;
  ModuleSpec no_end = module_for("KAV200-L7");
  no_end.rf.end_flag = modsim::RfSpec::EndFlag::missing;
  // Two causes, one outcome for the log: the output stops without an end flag, once in the middle
  // and once at its last line.
  for (const ModuleSpec& spec : {stalled, no_end}) {
    plug(spec);
    ASSERT_TRUE(sync());
    load_image("KAV200-L7");
    const ToldEntries told(module());
    send("kav_en_retest\r");
    const auto entries = told.until("rf self-test output");
    const auto output = std::find_if(entries.begin(), entries.end(),
                                     [](const std::string& e) { return e.rfind("rf self-test output", 0) == 0; });
    ASSERT_NE(output, entries.end());
    EXPECT_NE(output->find("ends in silence"), std::string::npos) << *output;
  }
}

}  // namespace
