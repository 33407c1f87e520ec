// The test sequence of one slot against emulated modules: a passing test's
// files, the failure of every judged step, the one RF retry, secure boot and
// a download port that does not exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "common/text_util.h"
#include "engine/kav_test.h"
#include "modsim/scenario.h"
#include "slot_rig.h"
#include "support/emulated_line.h"
#include "support/guarded_fifo.h"

namespace {

namespace fs = std::filesystem;
using slotrig::Slot;

// The rules are compared as whole lines, so their width of 85 characters is part of what the tests
// hold the report to.
const std::string kHyphens(85, '-');
const std::string kAsterisks(85, '*');
const std::string kReportTitle =
    "************************-----KAV MODULE TEST REPORT----******************************";
// What masked() leaves of a line such as "time costs:12 secs"; it matches only text that went
// through masked() first.
const std::string kTimeCosts = "time costs:S secs";

using Configure = std::function<void(testrig::StationWorkdir&)>;
using Change = std::function<void(modsim::ModuleSpec&)>;

// The run-to-run parts of a file's text: the seconds of the "time costs:"
// lines and the start time of the header.
std::string masked(std::string text) {
  // Only the figure up to the next space is replaced, so "time costs:12 secs" becomes "time
  // costs:S secs". The search goes on from at + 1, which steps past the label just handled and
  // ends the loop after the last one.
  const std::string costs = "time costs:";
  for (auto at = text.find(costs); at != std::string::npos; at = text.find(costs, at + 1)) {
    const auto from = at + costs.size();
    text.replace(from, text.find(' ', from) - from, "S");
  }
  const std::string start = "Start Time: ";
  for (auto at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
    // The sample time is there for its length alone: 19 characters after the label give way to
    // "T", whatever they are.
    text.replace(at + start.size(), std::string("2024-05-06 14:03:59").size(), "T");
  }
  return text;
}

// A file's lines as written: split at CR LF, a LF inside a line kept.
std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines = common::split(text, std::string_view("\r\n"));
  // The CR LF that ends the text leaves one empty piece after it. Only that piece is dropped, so a
  // blank line the report really ends with still counts.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  // Ten characters of date and the closing zero fit in 16. Local time is used, and the result is
  // compared with the date in the names of the log files.
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", std::localtime(&now));
  return text;
}

// A test of one module in one slot: the module goes out after the removal
// wait, so the thread ends after its one test.
class Sequence : public testing::Test {
 protected:
  // Builds the whole rig and runs it to the end of the slot's thread. An empty configure leaves
  // the station as set up here, and an empty part takes the one that matches the module, so
  // passing another part makes a mismatch on purpose.
  void run(modsim::ModuleSpec module, const Configure& configure = {}, int number = 1, std::string part = "") {
    line = std::make_unique<testrig::EmulatedLine>(modsim::SlotSpec{{std::move(module)}});
    // The line has to exist by now, because both the part and the port name come from it.
    workdir = std::make_unique<testrig::StationWorkdir>(part.empty() ? line->part() : part);
    workdir->slot(number, {line->port()});
    // Runs before write(), so that the changes a test makes are in the files when the Slot is
    // built from the work directory.
    if (configure) configure(*workdir);
    workdir->write();
    slot = std::make_unique<Slot>(*workdir, number, rfmutex);
    // A failed ASSERT leaves only this function. The calling test goes on with its own checks,
    // which can then fail as well.
    ASSERT_TRUE(slot->run()) << slot->window.text();
  }

  // The files below logs/, relative to the working directory, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> found;
    const fs::path logs = workdir->path() / "logs";
    // A test that ended before it wrote anything has no logs directory, and iterating over a
    // missing one would throw. The empty list is the answer in that case.
    if (!fs::exists(logs)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(logs)) {
      // generic_string() gives forward slashes on every platform, which the "/report/" search and
      // the expected paths rely on.
      if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), workdir->path()).generic_string());
    }
    // Directory iteration has no fixed order. After sorting, the log comes before its report,
    // since the upper-case P of PASS or F of FAIL sorts before the r of report/.
    std::sort(found.begin(), found.end());
    return found;
  }
  // The report's lines, masked.
  std::vector<std::string> report() const {
    for (const std::string& file : files()) {
      if (common::contains(file, "/report/")) return crlf_lines(masked(workdir->read(file)));
    }
    // With no report the list is empty, and index_of() then gives 0, which equals its size and so
    // still reads as not found.
    return {};
  }
  std::size_t pane(const std::string& line_text) const { return slot->window.count(line_text); }

  // Members are destroyed from last to first, so the order matters: the slot goes before the mutex
  // and the work directory it was built with, and the emulated line goes last.
  std::unique_ptr<testrig::EmulatedLine> line;
  std::unique_ptr<testrig::StationWorkdir> workdir;
  std::mutex rfmutex;
  std::unique_ptr<Slot> slot;
};

// Starts from the family's default module, which passes, and lets the change spoil one thing. An
// empty change leaves the default as it is.
modsim::ModuleSpec module_of(const std::string& family, const Change& change = {}) {
  modsim::ModuleSpec module = modsim::default_module(family, "", 1, 1);
  if (change) change(module);
  return module;
}

// Gives lines.size() when the line is missing. The tests use this both ways: a result below the
// size proves the line is there, one equal to the size proves it is not.
std::size_t index_of(const std::vector<std::string>& lines, const std::string& line_text) {
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line_text) - lines.begin());
}

// The report's header and the close of the identification phase.
std::vector<std::string> report_head(const std::string& family) {
  // This is also the complete report of a test that ends after identification, as the secure boot
  // test expects.
  return {kReportTitle,
          "                     Tool Version: customer_test_tool_v1.0.3",
          "                     Start Time: T",
          "                     Chip Type:  " + family,
          "                     PC ID: TESTPC",
          "                     DUT ID: 1",
          "",
          kAsterisks,
          kTimeCosts,
          kHyphens};
}

TEST_F(Sequence, PassingTestWritesItsLogAndReport) {
  // Taken before the run, so that a test that crosses midnight can still be matched with the date
  // it started on.
  const std::string day_before = today();
  run(module_of("KAV200-L7"));
  // The whole pane is compared in order, so an extra, missing or moved line fails the test.
  EXPECT_EQ(slot->window.lines(),
            (std::vector<std::string>{"[state]idle clear", "[state]sync", "sync_count is : 1 ", "chip sycn ok",
                                      "[mac]240ac4010001", "uart downloading...", "[state]loading", "uart download ok",
                                      "[state]run", "analog test ok", "rf gain test ok", "tx test ok", "rx test ok",
                                      "all item passed", "[state]pass", "user quit test", "[state]finish btn up"}));
  EXPECT_EQ(slot->thread->test_item_error_no(), "");

  const std::vector<std::string> found = files();
  ASSERT_EQ(found.size(), 2u) << testing::PrintToString(found);
  // the start date, unless the test began just before midnight
  const std::string date = common::contains(found[0], day_before) ? day_before : today();
  // The MAC address stands in upper case in the file name, while the pane shows it in lower case.
  const std::string name = "PASS_B01_240AC4010001_" + date + "-";
  const std::string log_dir = "logs/KAV200-L7_B01/" + date + "/";
  EXPECT_EQ(found[0].substr(0, log_dir.size() + name.size()), log_dir + name);
  // The report has the same file name as its log, one directory further down. That is what lets
  // the two be paired.
  EXPECT_EQ(found[1], log_dir + "report/" + found[0].substr(log_dir.size()));
  const std::string stamp = found[0].substr(log_dir.size() + name.size());
  // What is left must be as long as "14-03-59.txt", 12 characters. The digits themselves are not
  // compared.
  EXPECT_EQ(stamp.size(), std::string("14-03-59.txt").size()) << stamp;
  EXPECT_EQ(stamp.substr(stamp.size() - 4), ".txt");

  const std::string log = workdir->read(found[0]);
  const std::string head =
      "********************-----KAV MODULE TEST LOG-----********************\r\n"
      "        TEST TOOL VERSION:customer_test_tool_v1.0.3\r\n"
      "CHIP TYPE:KAV200-L7\r\n"
      "[para_in ]:PC ID: TESTPC\r\n"
      "[para_in ]:DUT ID: 1\r\n"
      "[debug   ]:conncet result is 1\r\n";
  // Only the opening of the log is compared, byte for byte, spelling included.
  EXPECT_EQ(log.substr(0, head.size()), head);

  const std::string report_text = workdir->read(found[1]);
  ASSERT_GE(report_text.size(), 2u);
  // Checked on the raw text, because crlf_lines() drops the last line end and would hide a missing
  // one.
  EXPECT_EQ(report_text.substr(report_text.size() - 2), "\r\n");
  // A bare LF adds a piece to the first split only: "a\r\nb\n" gives three pieces at LF but two at
  // CR LF, so equal counts mean each LF has its CR.
  EXPECT_EQ(common::split(report_text, '\n').size(), common::split(report_text, std::string_view("\r\n")).size())
      << "a line end without its CR";
  std::vector<std::string> expected = report_head("KAV200-L7");
  expected.insert(expected.end(), {
                                      "",
                                      "",
                                      "TEST STEP: 1",
                                      kHyphens,
                                      "TEST INIT:",
                                      "TEST BIN:KAV200-L7_40m.bin",
                                      "LOAD RAM OK",
                                      kTimeCosts,
                                      kHyphens,
                                      "",
                                      "",
                                      "TEST STEP: 2",
                                      kHyphens,
                                      "GET TEST LOG OK",
                                      "rf test start test 1 time...",
                                      "phy_version: 4390, 2e4c1f2, Mar 12 2025",
                                      "CHIP_VERSION: 3",
                                      "CHIP_ID: 0x00F1A203",
                                      "RF RELATED TEST:",
                                      "",
                                      "TESTITEM           TESTVALUE           SPEC_L    SPEC_H    RESULT",
                                      "vdd33               3302                3000.0    3600.0    PASS  ",
                                      "TX_VDD33            14                  -100.0    100.0     PASS  ",
                                      "TXIQ                12,10,11.0          0.0       20.0      PASS  ",
                                      "TXIQ                -1,-3,-2.0          -10.0     5.0       PASS  ",
                                      "RX_NOISEFLOOR       -376,-380,-378.0    -400.0    -360.0    PASS  ",
                                      "RX_GAIN_CHECK       52,50,51.0          40.0      60.0      PASS  ",
                                      "RX_PATH_SNR         33,31,32.0          20.0      40.0      PASS  ",
                                      "ADC_DAC_SNR         61,58,59.5          50.0      70.0      PASS  ",
                                      "RXIQ_TEST_5M_diff   1,1,1.0             -5.0      5.0       PASS  ",
                                      "FREQ_OFFSET         5,-3,1.3            -10.0     10.0      PASS  ",
                                      "fb_rxrssi           -40,-50,-45.0       -60.0     -30.0     PASS  ",
                                      "dut_rxrssi          -42,-49,-46.0       -60.0     -30.0     PASS  ",
                                      "RF GAIN             0x24                0x10      0x30      PASS  ",
                                      "FREQ_OFFSET         5,-3,1.3            -10.0     10.0      PASS  ",
                                      "TXP_RES_0           78                  70.0      90.0      PASS  ",
                                      "TXDCO               12,-5,3.3           -20.0     20.0      PASS  ",
                                      "txdc_dig            3,1,2.0             0.0       5.0       PASS  ",
                                      "txp_res_1           80                  70.0      90.0      PASS  ",
                                      "FB_RXRSSI           -40                 -60.0     -30.0     PASS  ",
                                      "DUT_RXRSSI          -42                 -60.0     -30.0     PASS  ",
                                      kTimeCosts,
                                      kHyphens,
                                      "",
                                      "",
                                      "TEST STEP: 3",
                                      kHyphens,
                                      "GPIO TEST SKIPED",
                                      kTimeCosts,
                                      kHyphens,
                                  });
  // Masking comes before the split, so everything except the seconds and the start time must
  // match, down to the spaces that pad the columns.
  EXPECT_EQ(crlf_lines(masked(report_text)), expected);
}

// A judged step that fails for good: what the pane, the files and the error
// code show.
struct Failure {
  // Also becomes the end of the generated test's name, so it must be unique among the rows and
  // made of letters, digits or underscores.
  const char* name;
  const char* family;
  Change module;
  Configure station;
  std::string part;      // the configured part; empty: the module's own
  std::string own_line;  // the step's own pane line before the message
  std::string message;   // as the step hands it over
  // E00 stands where the lookup finds no code for the step, which includes a failed plugin run.
  std::string error_no;
  // The upload takes the number after the step that failed. The RF block is step 2 in a passing
  // report, so an RF failure puts the upload at 3, and a failed GPIO test in step 3 puts it at 4.
  int upload_step;  // the number of the "UPLOAD" step; 0: no files
  // An RF item failure: the start of the failing figure's report row, which
  // the rows of the pass put before the failure text.
  std::string failed_row = "";
};

// GoogleTest finds this by its name and signature and prints the row's name; without it a failing
// case would be shown as the raw bytes of the struct.
void PrintTo(const Failure& failure, std::ostream* out) {
  *out << failure.name;
}

class FailingStep : public Sequence, public testing::WithParamInterface<Failure> {};

TEST_P(FailingStep, FailsWithItsMessageFilesAndCode) {
  const Failure& c = GetParam();
  run(module_of(c.family, c.module), c.station, 1, c.part);
  const std::string text = slot->window.text();
  if (!c.own_line.empty()) {
    // At least once rather than exactly once, as an RF item that fails in both passes can put its
    // own line on the pane each time.
    EXPECT_GE(pane(c.own_line), 1u) << text;
  }
  // The final message reaches the pane in lower case with its line feed kept, and once only, even
  // when the step was tried twice.
  EXPECT_EQ(pane(common::to_lower(c.message)), 1u) << text;
  EXPECT_EQ(pane("[state]fail"), 1u) << text;
  EXPECT_EQ(pane("[state]pass"), 0u) << text;
  EXPECT_EQ(slot->thread->test_item_error_no(), c.error_no);

  // Failures during synchronising and the chip check come before any file is opened, so even the
  // directory must be missing and the file checks below do not apply.
  if (c.upload_step == 0) {
    EXPECT_FALSE(fs::exists(workdir->path() / "logs")) << testing::PrintToString(files());
    return;
  }
  const std::vector<std::string> found = files();
  ASSERT_EQ(found.size(), 2u) << testing::PrintToString(found);
  for (const std::string& file : found) EXPECT_TRUE(common::contains(file, "/FAIL_B01_240AC4010001_")) << file;
  // the item error text, its line feeds stored as line ends
  std::vector<std::string> tail =
      common::split(common::to_upper(common::replace_all(c.message, "\nEND TEST SEQUENCE", "")), '\n');
  // By now "--<TX TEST FAIL\nEND TEST SEQUENCE>--" has become the single line "--<TX TEST
  // FAIL>--". The plugin message ends in "END PLUGIN SEQUENCE", which is not removed, so it gives
  // two lines. The loop adds the close of the failed step and the start of the upload step.
  for (const std::string& line_text :
       {kTimeCosts, kHyphens, std::string(), std::string(), "TEST STEP: " + std::to_string(c.upload_step), kHyphens,
        std::string("UPLOAD FIELDS:")}) {
    tail.push_back(line_text);
  }
  const std::vector<std::string> lines = report();
  // Without this guard a short report would put the start of the range below before the first
  // line.
  ASSERT_GE(lines.size(), tail.size());
  // The tail must be the very end of the report, so a line written after "UPLOAD FIELDS:" would
  // fail here. The cast keeps the iterator arithmetic signed.
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(tail.size()), lines.end()), tail);
  if (c.failed_row.empty()) return;
  // Points to the first line of the item error text; the figures that led to it stand above.
  const auto item_error = lines.end() - static_cast<long>(tail.size());
  // Searches backwards from the error text for the nearest start of an RF pass. base() of a
  // reverse iterator is the element after the one found, so last_pass begins just below that start
  // line. If there is none, it is the start of the report.
  const auto last_pass = std::find_if(std::make_reverse_iterator(item_error), lines.rend(), [](const std::string& l) {
                           return l.rfind("rf test start test ", 0) == 0;
                         }).base();
  // Only rows of the last pass count: a figure that failed in the first pass but not in the second
  // does not explain the final failure.
  EXPECT_TRUE(std::any_of(last_pass, item_error, [&](const std::string& l) {
    return l.rfind(c.failed_row, 0) == 0 && l.find(" FAIL") != std::string::npos;
  })) << testing::PrintToString(std::vector<std::string>(last_pass, item_error));
}

// Each row spoils one thing, in the module, the station settings or the configured part, and an
// empty {} leaves that side at its default. The values follow the order of the members of Failure,
// and rows without a last value have no figure to look for.
const Failure kFailures[] = {
    {"NeverSyncs",
     "KAV200-L7",
     [](modsim::ModuleSpec& m) { m.faults.never_sync = true; },
     {},
     "",
     "sync_count is : 6 ",
     "--<SYNC FAIL>--",
     "E00",
     0},
    {"AnotherPart",
     "KAV200-L7",
     {},
     {},
     "KAV200-L7B",
     "chip efuse check error!!! fail",
     "--<CHIP CHECK FAIL>--",
     "E00",
     0},
    {"MacCrcWrong",
     "KAV200",
     [](modsim::ModuleSpec& m) { m.mac_crc_ok = false; },
     {},
     "",
     "chip efuse check error!!! fail",
     "--<CHIP CHECK FAIL>--",
     "E00",
     0},
    {"NoFlash",
     "KAV200-L7",
     [](modsim::ModuleSpec& m) { m.flash_id = 0; },
     {},
     "",
     "",
     "--<CHIP CHECK FAIL>--",
     "E00",
     0},
    {"ConnectionDropsDuringLoad",
     "KAV200-L7",
     [](modsim::ModuleSpec& m) { m.faults.drop_after_blocks = 2; },
     {},
     "",
     "",
     "--<LOAD RAM FAIL>--",
     "E05-000",
     2},
    {"AnalogFigureOutOfLimits",
     "KAV200-L7",
     [](modsim::ModuleSpec& m) {
       // 2500 is below the lower limit of 3000.0 that the passing report shows for vdd33.
       m.rf.overrides = {{"vdd33", "2500"}};
       // Keeps the bad figure for the retry too. Without it the second pass would read good values
       // and the test would pass, as in RetriedTx.
       m.rf.overrides_always = true;
     },
     {},
     "",
     "analog test nok",
     " --<ANALOG TEST FAIL\nEND TEST SEQUENCE>--",
     "E06-000",
     3,
     "vdd33 "},
    {"RfGainOutOfLimits",
     "KAV200-L7",
     {},
     [](testrig::StationWorkdir& w) { w.limit("UPPER_RF_GAIN", "0x20"); },
     "",
     "",
     " --<RF GAIN TEST FAIL>--",
     "E06-000",
     3,
     "RF GAIN "},
    {"TxFigureOutOfLimits",
     "KAV200-L7",
     [](modsim::ModuleSpec& m) {
       // The first figure is the one reported as TXP_RES_0, and 50 is under its limit of 70.0, so
       // the TX test fails.
       m.rf.overrides = {{"txp_result", " 50,80,79,"}};
       m.rf.overrides_always = true;
     },
     {},
     "",
     "tx test nok",
     "--<TX TEST FAIL\nEND TEST SEQUENCE>--",
     "E06-000",
     3,
     "TXP_RES_0 "},
    {"RxFigureOutOfLimits",
     "KAV200-L7",
     [](modsim::ModuleSpec& m) {
       // Here the first figure is good and the second, reported as txp_res_1, is 50 against a
       // lower limit of 70.0. The RX test judges that one, so TX passes and RX fails.
       m.rf.overrides = {{"txp_result", " 78,50,79,"}};
       m.rf.overrides_always = true;
     },
     {},
     "",
     "rx test nok",
     "--<RX TEST FAIL\nEND TEST SEQUENCE>--",
     "E06-000",
     3,
     "txp_res_1 "},
    {"GpioShortedToSupply", "KAV200-L7", [](modsim::ModuleSpec& m) { m.wiring.stuck_high = {12}; },
     [](testrig::StationWorkdir& w) {
       // GpioTestAndMatchingFlashIdPass uses the same setting and passes, so the pin held high is
       // what makes this one fail.
       w.flow("GPIO_TEST", 2).flow_value("GPIO_TEST", "<GPIO5,GPIO12,1>;<GPIO13,GPIO4,0>");
     },
     "", "", "--<GPIO TEST FAIL\nEND TEST SEQUENCE>--", "E08-000", 4},
    {"FlashIdOfAnotherSize",
     "KAV200-L7",
     {},
     [](testrig::StationWorkdir& w) { w.flow("FLASH_ID_CHECK", 2); },
     "",
     "",
     "--<FLASH ID CHECK FAIL\nEND TEST SEQUENCE>--",
     "E07-000",
     4},
    {"PluginsOn",
     "KAV200-L7",
     {},
     [](testrig::StationWorkdir& w) { w.flow("PLUGIN_ENABLE", 2); },
     "",
     "run ext components nok",
     "--<RUN PLUGIN FAIL\nEND PLUGIN SEQUENCE>--",
     "E00",
     5},
    {"FirmwareCheckOn",
     "KAV200-L7",
     {},
     [](testrig::StationWorkdir& w) { w.flow("USER_FW_CHECK", 2); },
     "",
     "fw com fail",
     "--<FIRMWARE CHECK FAIL\nEND TEST SEQUENCE>--",
     "E14-000",
     5},
};

INSTANTIATE_TEST_SUITE_P(JudgedSteps, FailingStep, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// A GPIO test over the fixture's wiring and a flash-ID check that matches
// the flash both pass.
// A FIFO where the RAM test image belongs fails the load at once: read, it
// would hold the slot for ever, past any STOP.
TEST_F(Sequence, RamImageThatIsAFifoFailsTheLoadAtOnce) {
  // Does the work of run() by hand, because the image has to be swapped between building the Slot
  // and starting it.
  line = std::make_unique<testrig::EmulatedLine>(modsim::SlotSpec{{module_of("KAV200-L7")}});
  workdir = std::make_unique<testrig::StationWorkdir>(line->part());
  workdir->slot(1, {line->port()});
  workdir->write();
  // the start-up refuses a FIFO image: this one takes the file's place later
  slot = std::make_unique<Slot>(*workdir, 1, rfmutex);
  // Has to live until the run is over, so it is a local of the test and not a temporary.
  const testsupport::GuardedFifo fifo(workdir->image_path("KAV200-L7", 40));
  ASSERT_TRUE(slot->run()) << slot->window.text();
  // The load must end by itself. Had the guard needed to release the FIFO, the slot would have
  // been stuck on it.
  EXPECT_FALSE(fifo.had_to_release());
  EXPECT_EQ(pane("--<load ram fail>--"), 1u) << slot->window.text();
  EXPECT_EQ(pane("[state]fail"), 1u);
}

TEST_F(Sequence, GpioTestAndMatchingFlashIdPass) {
  run(module_of("KAV200-L7"), [](testrig::StationWorkdir& w) {
    w.flow("GPIO_TEST", 2).flow_value("GPIO_TEST", "<GPIO5,GPIO12,1>;<GPIO13,GPIO4,0>");
    // The row FlashIdOfAnotherSize turns the check on without setting this value and fails, so the
    // value is what makes the check match.
    w.flow("FLASH_ID_CHECK", 2).flow_value("FLASH_ID_CHECK", "<0x4016h>");
  });
  EXPECT_EQ(pane("[state]pass"), 1u) << slot->window.text();
  const std::vector<std::string> lines = report();
  const std::size_t flash = index_of(lines, "FLASH ID CHECK OK");
  ASSERT_LT(flash + 1, lines.size());
  EXPECT_EQ(lines[flash + 1], "flash id is 0x4016");
  // The missing skip line shows that the GPIO test really ran and the pass does not come from
  // leaving it out.
  EXPECT_EQ(index_of(lines, "GPIO TEST SKIPED"), lines.size());
}

// The RF block's one retry: the first failure among capture, analog, TX and
// RX becomes a second pass, in every slot.
class RetriedTx : public Sequence, public testing::WithParamInterface<int> {};

TEST_P(RetriedTx, FailureInTheFirstPassOnlyPasses) {
  run(module_of("KAV200-L7",
                [](modsim::ModuleSpec& m) {
                  // overrides_always stays off, so only the first pass sees the 50 and the second
                  // reads good figures.
                  m.rf.overrides = {{"txp_result", " 50,80,79,"}};
                }),
      {}, GetParam());
  EXPECT_EQ(pane("tx test nok"), 1u) << slot->window.text();
  EXPECT_EQ(pane("[state]pass"), 1u) << slot->window.text();
  // The granted retry must leave no error code behind once the second pass is good.
  EXPECT_EQ(slot->thread->test_item_error_no(), "");
  const std::vector<std::string> lines = report();
  const std::size_t first = index_of(lines, "rf test start test 1 time...");
  const std::size_t second = index_of(lines, "rf test start test 2 time...");
  ASSERT_LT(second, lines.size());
  EXPECT_LT(first, second);
  // The first pass starts right after "GET TEST LOG OK"; the second starts after the rule that
  // closes a section.
  EXPECT_EQ(lines[second - 1], kHyphens);
}

// Two slot numbers, so the retry is shown not to belong to slot 1 alone.
INSTANTIATE_TEST_SUITE_P(Slots, RetriedTx, testing::Values(1, 4));

TEST_F(Sequence, SecondRfFailureAfterTheRetryIsFinal) {
  run(module_of("KAV200-L7",
                [](modsim::ModuleSpec& m) {
                  // Fails TX in the first pass only. The limit set below stays in force for both,
                  // so RX fails once TX has passed in the second.
                  m.rf.overrides = {{"txp_result", " 50,80,79,"}};
                }),
      [](testrig::StationWorkdir& w) { w.limit("UPPER_rssi_diff", "-3"); });
  EXPECT_EQ(pane("tx test nok"), 1u) << slot->window.text();
  // A different item fails the second time, yet it gets no retry of its own: the one retry is
  // shared by the whole RF block.
  EXPECT_EQ(pane("--<rx test fail\nend test sequence>--"), 1u) << slot->window.text();
  EXPECT_EQ(pane("[state]fail"), 1u);
  const std::vector<std::string> lines = report();
  EXPECT_LT(index_of(lines, "rf test start test 2 time..."), lines.size());
  // The report has the message without its "END TEST SEQUENCE" line, unlike the pane.
  EXPECT_LT(index_of(lines, "--<RX TEST FAIL>--"), lines.size());
}

TEST_F(Sequence, RfGainRunsAfterAGrantedAnalogRetryAndHasNoRetry) {
  run(module_of("KAV200-L7",
                [](modsim::ModuleSpec& m) {
                  // Fails the analog test in the first pass, which uses up the retry. RF gain then
                  // runs in the same pass, and its 0x24 is above the upper limit of 0x20 set
                  // below.
                  m.rf.overrides = {{"vdd33", "2500"}};
                }),
      [](testrig::StationWorkdir& w) { w.limit("UPPER_RF_GAIN", "0x20"); });
  EXPECT_EQ(pane("analog test nok"), 1u) << slot->window.text();
  EXPECT_EQ(pane(" --<rf gain test fail>--"), 1u) << slot->window.text();
  const std::vector<std::string> lines = report();
  EXPECT_LT(index_of(lines, "rf test start test 1 time..."), lines.size());
  // The gain failure ends the test at once, so the second pass that the analog failure had been
  // granted never starts.
  EXPECT_EQ(index_of(lines, "rf test start test 2 time..."), lines.size());
}

// A capture that fails in both passes: the first failure already counts as
// the retry, so the one pass that gets so far reports itself as the second.
class FailingCapture : public Sequence, public testing::WithParamInterface<Change> {};

TEST_P(FailingCapture, FailsAfterItsRetry) {
  run(module_of("KAV200-L7", GetParam()));
  EXPECT_EQ(pane("--<get test log fail>--"), 1u) << slot->window.text();
  // A failed capture has the same code as the failed RF items.
  EXPECT_EQ(slot->thread->test_item_error_no(), "E06-000");
  const std::vector<std::string> lines = report();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "GET TEST LOG OK"), 1);
  EXPECT_EQ(index_of(lines, "rf test start test 1 time..."), lines.size());
  // Checks order and presence together: a missing start line would give lines.size(), which can
  // not be less than the other index.
  EXPECT_LT(index_of(lines, "rf test start test 2 time..."), index_of(lines, "--<GET TEST LOG FAIL>--"));
}

// A record without its end and a record that stops partway must lead to the same message, code and
// report.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailingCapture,
    testing::Values([](modsim::ModuleSpec& m) { m.rf.end_flag = modsim::RfSpec::EndFlag::missing; },
                    [](modsim::ModuleSpec& m) { m.rf.stall_after = 10; }));

TEST_F(Sequence, CaptureRunsWithEveryRfItemOff) {
  run(module_of("KAV200-L7"), [](testrig::StationWorkdir& w) { w.flow("TX", 0).flow("RX", 0).flow("ANALOG", 0); });
  EXPECT_EQ(pane("[state]pass"), 1u) << slot->window.text();
  const std::vector<std::string> lines = report();
  const std::size_t skipped = index_of(lines, "RAM mode rf test skiped");
  // Needed before the two lines after the skip line are read.
  ASSERT_LT(skipped + 2, lines.size());
  // The skip line does not stop the capture: its result and the start of the first pass follow
  // directly.
  EXPECT_EQ(lines[skipped + 1], "GET TEST LOG OK");
  EXPECT_EQ(lines[skipped + 2], "rf test start test 1 time...");
}

// A chip with secure boot takes no RAM image, so no RF or GPIO step runs.
class SecureBoot : public Sequence, public testing::WithParamInterface<std::string> {};

TEST_P(SecureBoot, PassesOnIdentificationAlone) {
  run(module_of(GetParam(), [](modsim::ModuleSpec& m) { m.secure_boot = true; }));
  const std::vector<std::string> pane_lines = slot->window.lines();
  const std::size_t run_state = index_of(pane_lines, "[state]run");
  ASSERT_LT(run_state, pane_lines.size()) << slot->window.text();
  // rfind() with position 0 tests for a prefix. With the MAC line right before the run state there
  // is no room for the download lines that a normal test shows there.
  EXPECT_EQ(pane_lines[run_state - 1].rfind("[mac]", 0), 0u) << slot->window.text();
  EXPECT_EQ(pane_lines[run_state + 1], "all item passed");
  EXPECT_EQ(pane("[state]pass"), 1u);
  // Equal to the head and nothing more, so no test step may have opened a section.
  EXPECT_EQ(report(), report_head(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Families, SecureBoot, testing::Values("KAV200-L7", "KAV200-M4"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // Test names may not contain a hyphen, so KAV200-L7 becomes KAV200_L7.
                           return common::replace_all(info.param, "-", "_");
                         });

// A download port that cannot be opened is fatal: no files, and auto start
// does not begin another test; the slot shows FAIL and says why, so it looks
// neither busy nor like a dead module.
TEST(SequenceFatal, MissingDownloadPortEndsTheRun) {
  // There is no emulated line here, so the part is named directly and the port below leads to
  // nothing.
  testrig::StationWorkdir workdir("KAV200-L7");
  workdir.slot(1, {"pipe://nothing-here"}).auto_start(true);
  workdir.write();
  std::mutex rfmutex;
  Slot slot(workdir, 1, rfmutex);
  // The time limit makes a thread that keeps trying show up as a failure and not as a hang.
  ASSERT_TRUE(slot.run(std::chrono::seconds(10))) << slot.window.text();
  // Auto start is on, so a second test would add another "[state]sync" to this list; the exact
  // comparison rules that out.
  EXPECT_EQ(slot.window.lines(),
            (std::vector<std::string>{"[state]idle clear", "[state]sync", "--<sync fail>--",
                                      "PORT1 pipe://nothing-here cannot be opened: no such in-process port",
                                      "[state]fail", "user quit test", "[state]finish btn up"}));
  EXPECT_FALSE(fs::exists(workdir.path() / "logs"));
  EXPECT_FALSE(fs::exists(workdir.path() / "record"));
}

}  // namespace
