// The record of every module a slot thread tests against the emulator: a
// pass, judged failures, a module that gave no MAC, an unexpected error, and
// a record folder that cannot be written.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "chip/efuse_layout.h"
#include "chip/families.h"
#include "common/text_util.h"
#include "engine/slot_rig.h"
#include "modsim/module_spec.h"
#include "modsim/scenario.h"
#include "record_fixture.h"
#include "results/test_record.h"
#include "support/emulated_line.h"
#include "support/print_capture.h"
#include "support/station_workdir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using results::Verdict;

constexpr char kFamily[] = "KAV200-L7";
constexpr char kPart[] = "KAV200-L7A";
constexpr char kMac[] = "240AC4010001";  // slot 1, first module of the emulator's queue

modsim::ModuleSpec module_in(int index = 1) {
  return modsim::default_module(kFamily, kPart, 1, index);
}

std::vector<fs::path> records_in(const fs::path& workdir) {
  std::vector<fs::path> found;
  if (!fs::is_directory(workdir / "record")) return found;
  for (const auto& entry : fs::directory_iterator(workdir / "record")) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

// The report files below logs/, by base name.
std::vector<std::string> report_bases(const fs::path& workdir) {
  std::vector<std::string> found;
  if (!fs::is_directory(workdir / "logs")) return found;
  for (const auto& entry : fs::recursive_directory_iterator(workdir / "logs")) {
    if (entry.path().parent_path().filename() == "report") found.push_back(entry.path().stem().string());
  }
  return found;
}

std::string sha256_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

std::vector<std::string> step_keys(const results::TestRecord& record) {
  std::vector<std::string> keys;
  for (const auto& step : record.steps) keys.push_back(step.key + "=" + step.result);
  return keys;
}

// The eFuse words the emulated ROM serves for a module, in register order.
std::vector<std::string> served_efuse_words(const modsim::ModuleSpec& module) {
  const auto registers = modsim::module_registers(module);
  const chip::EfuseLayout& layout = chip::efuse_layout(module.family);
  std::vector<std::string> words;
  for (int i = 0; i < layout.words; ++i) {
    words.push_back(common::format_text("0x%08x", registers.at(layout.first_word + 4 * static_cast<std::uint32_t>(i))));
  }
  return words;
}

struct RecordCase {
  const char* name;
  std::function<void(modsim::ModuleSpec&)> fault;
  Verdict verdict;
  const char* state_line;  // the verdict the pane shows, or none
  std::vector<std::string> steps;
  const char* failing_key;  // none for a pass
  const char* message;
  const char* error_code;  // none for a pass or an error
  const char* error_key;
  int rf_passes;
  bool has_mac;
  bool rf_failure;  // some RF figure out of its limits
};

void PrintTo(const RecordCase& param, std::ostream* out) {
  *out << param.name;
}

const std::vector<std::string> kAllSteps{"SYNC=PASS",
                                         "CHIP CHECK=PASS",
                                         "LOAD RAM FIELDS:=PASS",
                                         "RF TEST FIELDS:=PASS",
                                         "FLASH ID CHECK FIELDS:=PASS",
                                         "GPIO TEST FIELDS:=PASS"};

// A TX power the limits refuse.
const std::map<std::string, std::string> kWeakTx{{"txp_result", " 50,50,50,"}};

class SlotRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(SlotRecord, OneRecordCheckedFieldByField) {
  const RecordCase& c = GetParam();
  modsim::ModuleSpec module = module_in();
  if (c.fault) c.fault(module);
  testrig::EmulatedLine line(modsim::SlotSpec{{module}});
  testrig::StationWorkdir workdir(kPart);
  // every step on: the GPIO test over the fixture's wiring, the flash id of its flash
  workdir.slot(1, {line.port()})
      .flow("GPIO_TEST", 2)
      .flow_value("GPIO_TEST", "<GPIO5,GPIO12,1>;<GPIO13,GPIO4,0>")
      .flow("FLASH_ID_CHECK", 2)
      .flow_value("FLASH_ID_CHECK", "<0x4016h>");
  workdir.write();
  std::mutex rfmutex;
  slotrig::Slot slot(workdir, 1, rfmutex);
  slot.window.set_serial_number("1", R"("SN-0042")");
  slot.window.set_operator("anna");
  ASSERT_TRUE(slot.run(90s)) << slot.window.text();
  if (*c.state_line) {
    ASSERT_EQ(slot.window.count(c.state_line), 1u) << slot.window.text();
  } else {
    ASSERT_EQ(slot.window.count("[state]pass") + slot.window.count("[state]fail"), 0u) << slot.window.text();
  }

  const std::vector<fs::path> files = records_in(workdir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(recordtest::schema_errors(files[0]), "");
  const std::string base = files[0].stem().string();
  const results::TestRecord record = results::read_record_file(files[0].string());

  // the name: the report's, renamed with it, or with the MAC the ROM gave
  // where there is no report; a test with no MAC has none
  const bool has_report = c.steps.size() > 2;
  if (has_report) {
    EXPECT_EQ(report_bases(workdir.path()), std::vector<std::string>{base});
  } else {
    EXPECT_TRUE(report_bases(workdir.path()).empty());
  }
  if (c.has_mac) {
    const std::string prefix = c.verdict == Verdict::pass ? "PASS_B01_" : "FAIL_B01_";
    EXPECT_EQ(base.rfind(prefix + kMac + "_", 0), 0u) << base;
    ASSERT_TRUE(record.mac);
    EXPECT_EQ(*record.mac, kMac);
  } else {
    EXPECT_TRUE(std::regex_match(base, std::regex(R"(FAIL_B01_1_[-0-9]{23}_nomac)"))) << base;
    EXPECT_FALSE(record.mac);
  }

  EXPECT_EQ(record.station.host, "TESTPC");
  EXPECT_EQ(record.station.tool_version, "customer_test_tool_v1.0.3");
  EXPECT_EQ(record.station.fac_sid, "F01");
  EXPECT_EQ(record.slot, 1);
  EXPECT_EQ(record.chip_family, kFamily);
  EXPECT_EQ(record.part_number, kPart);
  EXPECT_EQ(record.serial_number, "SN-0042");
  EXPECT_EQ(record.verdict, c.verdict);
  EXPECT_EQ(step_keys(record), c.steps);
  EXPECT_EQ(record.rf_passes, c.rf_passes);
  EXPECT_GE(record.duration_s, 0.3);
  EXPECT_LT(record.start_time, record.end_time);

  if (*c.failing_key) {
    ASSERT_TRUE(record.failing_step);
    EXPECT_EQ(record.failing_step->key, c.failing_key);
    EXPECT_TRUE(common::contains(record.failing_step->message, c.message)) << record.failing_step->message;
  } else {
    EXPECT_FALSE(record.failing_step);
  }
  if (*c.error_code) {
    ASSERT_TRUE(record.error);
    EXPECT_EQ(record.error->code, c.error_code);
    EXPECT_EQ(record.error->key, c.error_key);
  } else {
    EXPECT_FALSE(record.error);
  }

  // RF figures: every pass run has its rows; the failing ones are out of their limits
  int passes_seen = 0;
  bool out_of_limit = false;
  for (const auto& item : record.rf_items) {
    passes_seen = std::max(passes_seen, item.pass);
    if (item.result == "FAIL") {
      out_of_limit = true;
      ASSERT_TRUE(item.value && item.low && item.high) << item.item;
      EXPECT_TRUE(*item.value < *item.low || *item.value > *item.high) << item.item;
    }
  }
  if (c.verdict != Verdict::error) {
    EXPECT_EQ(passes_seen, c.rf_passes);
  }
  EXPECT_EQ(out_of_limit, c.rf_failure);

  EXPECT_EQ(record.threshold_workbook_sha256, sha256_of(workdir.path() / "config/Threshold.xlsx"));
  EXPECT_EQ(record.threshold_workbook, "Threshold.xlsx");
  EXPECT_EQ(record.settings_sha256, sha256_of(workdir.path() / "config/dutConfig"));
  EXPECT_EQ(record.testflow_sha256, sha256_of(workdir.path() / "config/testFlow"));
  EXPECT_EQ(record.user, "anna");
  EXPECT_EQ(record.schema_version, 2);
  if (has_report) {
    EXPECT_EQ(record.ram_image_sha256, sha256_of(workdir.image_path(kFamily, module.crystal_mhz)));
    EXPECT_EQ(record.flash_id, "0x1640c8");
    EXPECT_EQ(record.efuse_words, served_efuse_words(module));
  }
  EXPECT_EQ(record.test_flow.value("GPIO_TEST", -1), 2) << record.test_flow.dump();
  EXPECT_EQ(record.test_flow.value("USER_FW_CHECK", -1), 0) << record.test_flow.dump();
  EXPECT_EQ(record.test_flow.value("GPIO_TEST_VAL", ""), "<GPIO5,GPIO12,1>;<GPIO13,GPIO4,0>")
      << record.test_flow.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlotRecord,
    testing::Values(
        RecordCase{"Pass", nullptr, Verdict::pass, "[state]pass", kAllSteps, "", "", "", "", 1, true, false},
        RecordCase{"PassAfterRfRetry", [](modsim::ModuleSpec& m) { m.rf.overrides = kWeakTx; }, Verdict::pass,
                   "[state]pass", kAllSteps, "", "", "", "", 2, true, true},
        RecordCase{"WeakTxOnBothPasses",
                   [](modsim::ModuleSpec& m) {
                     m.rf.overrides = kWeakTx;
                     m.rf.overrides_always = true;
                   },
                   Verdict::fail,
                   "[state]fail",
                   {"SYNC=PASS", "CHIP CHECK=PASS", "LOAD RAM FIELDS:=PASS", "RF TEST FIELDS:=FAIL"},
                   "RF TEST FIELDS:",
                   "--<tx test fail\nend test sequence>--",
                   "E06-000",
                   "RF TEST FIELDS:",
                   2,
                   true,
                   true},
        RecordCase{"GpioShort",
                   [](modsim::ModuleSpec& m) { m.wiring.stuck_high = {12}; },
                   Verdict::fail,
                   "[state]fail",
                   {"SYNC=PASS", "CHIP CHECK=PASS", "LOAD RAM FIELDS:=PASS", "RF TEST FIELDS:=PASS",
                    "FLASH ID CHECK FIELDS:=PASS", "GPIO TEST FIELDS:=FAIL"},
                   "GPIO TEST FIELDS:",
                   "--<gpio test fail\nend test sequence>--",
                   "E08-000",
                   "GPIO TEST FIELDS:",
                   1,
                   true,
                   false},
        // the eFuse fields of another part than the station's
        RecordCase{"WrongPart", [](modsim::ModuleSpec& m) { m = modsim::default_module(kFamily, "KAV200-L7B", 1, 1); },
                   Verdict::fail, "[state]fail", std::vector<std::string>{"SYNC=PASS", "CHIP CHECK=FAIL"}, "CHIP CHECK",
                   "--<chip check fail>--", "E00", "", 0, true, false},
        // a count line without figures makes the TX test throw
        RecordCase{
            "UnexpectedError",
            [](modsim::ModuleSpec& m) {
              m.rf.overrides = {{"fb_rx_num", " x,"}};
              m.rf.overrides_always = true;
            },
            Verdict::error, "[state]fail",
            std::vector<std::string>{"SYNC=PASS", "CHIP CHECK=PASS", "LOAD RAM FIELDS:=PASS", "RF TEST FIELDS:=ERROR"},
            "RF TEST FIELDS:", "", "", "", 1, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A sync that finds no module (a silent one, or an empty slot under auto
// start, every few seconds) is no tested module: no record, as no files.
TEST(SlotRecordNoModule, SyncThatFindsNoModuleLeavesNoRecord) {
  modsim::ModuleSpec module = module_in();
  module.faults.never_sync = true;
  testrig::EmulatedLine line(modsim::SlotSpec{{module}});
  testrig::StationWorkdir workdir(kPart);
  workdir.slot(1, {line.port()});
  workdir.write();
  std::mutex rfmutex;
  slotrig::Slot slot(workdir, 1, rfmutex);
  ASSERT_TRUE(slot.run(90s)) << slot.window.text();
  ASSERT_EQ(slot.window.count("[state]fail"), 1u) << slot.window.text();
  EXPECT_TRUE(records_in(workdir.path()).empty());
}

// Every family's passing module gives a record that conforms, with the
// eFuse words its ROM served and its flash id, where the family reads one.
class SlotRecordFamily : public testing::TestWithParam<std::string> {};

TEST_P(SlotRecordFamily, PassingModuleRecord) {
  const std::string family = GetParam();
  const modsim::ModuleSpec module = modsim::default_module(family, "", 1, 1);
  testrig::EmulatedLine line(modsim::SlotSpec{{module}});
  testrig::StationWorkdir workdir(line.part());
  workdir.slot(1, {line.port()});
  // KAV110's self-test ends in a way the analog parse does not take
  if (family == "KAV110") workdir.flow("ANALOG", 0);
  workdir.write();
  std::mutex rfmutex;
  slotrig::Slot slot(workdir, 1, rfmutex);
  ASSERT_TRUE(slot.run(90s));
  ASSERT_EQ(slot.window.count("[state]pass"), 1u) << slot.window.text();

  const std::vector<fs::path> files = records_in(workdir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(recordtest::schema_errors(files[0]), "");
  const results::TestRecord record = results::read_record_file(files[0].string());
  EXPECT_EQ(record.chip_family, family);
  EXPECT_EQ(record.part_number, line.part());
  EXPECT_EQ(record.mac, kMac);
  EXPECT_EQ(record.efuse_words, served_efuse_words(module));
  EXPECT_EQ(record.user, "-");  // a window without access control
  if (family == "KAV110") {
    EXPECT_FALSE(record.flash_id);
  } else {
    EXPECT_EQ(record.flash_id, "0x1640c8");
  }
}

std::vector<std::string> family_names() {
  std::vector<std::string> names;
  for (const chip::FamilyDef& family : chip::families()) names.emplace_back(family.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, SlotRecordFamily, testing::ValuesIn(family_names()), [](const auto& info) {
  std::string name;
  for (char c : info.param) name += c == '-' ? '_' : c;
  return name;
});

// A record folder that cannot be written: one console line per module that
// names the file and the reason; the verdicts stand and the slot goes on.
TEST(SlotRecordUnwritable, ConsoleLineVerdictUnchangedSlotGoesOn) {
  modsim::SlotSpec queue{{module_in(1), module_in(2)}};
  queue.insert_pause = 300ms;
  testrig::EmulatedLine line(queue);
  testrig::StationWorkdir workdir(kPart);
  workdir.slot(1, {line.port()}).auto_start(true).write();
  std::ofstream(workdir.path() / "record") << "not a folder";
  std::mutex rfmutex;
  testsupport::PrintCapture console;
  slotrig::Slot slot(workdir, 1, rfmutex);
  slot.thread->start();
  ASSERT_TRUE(slot.window.wait_for("[state]pass", 120s, 2)) << slot.window.text();
  Q_EMIT slot.thread->SIGNAL_STOP();
  ASSERT_TRUE(slot.thread->wait(static_cast<unsigned long>(testsupport::within(60s).count())));

  EXPECT_EQ(slot.window.count("[state]pass"), 2u) << slot.window.text();
  const std::string text = console.text();
  const std::regex refused(R"(test record not written: \./record/PASS_B01_240AC401000[12]_[-0-9]+\.json: )"
                           R"(\./record is not a folder\n)");
  const auto lines = std::distance(std::sregex_iterator(text.begin(), text.end(), refused), std::sregex_iterator());
  EXPECT_EQ(lines, 2) << text;
  EXPECT_TRUE(fs::is_regular_file(workdir.path() / "record"));
  EXPECT_EQ(report_bases(workdir.path()).size(), 2u);
}

}  // namespace
