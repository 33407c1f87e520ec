// The station as a line runs it: kav-station offscreen in a scratch working
// directory written by the demo's generator, kav-modsim serving the
// modules, and only the status service to start slots and watch them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "chip/families.h"
#include "common/text_util.h"
#include "e2e_rig.h"
#include "rig/record_files.h"

namespace e2e {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

json one_module_per_slot(const std::string& family) {
  json scenario = {{"slots", json::array()}};
  for (int slot = 1; slot <= 4; ++slot)
    scenario["slots"].push_back({{"slot", slot}, {"modules", json::array({{{"family", family}}})}});
  return scenario;
}

// KAV110's self-test record ends where the analog parse does not look for
// it, and its test image has no GPIO commands: its lines run with both
// tests off.
void kav110_flow(const fs::path& workdir) {
  const fs::path flow = workdir / "config" / "testFlow";
  std::string text = StationRun::read(flow);
  for (const auto& [on, off] : std::vector<std::pair<std::string, std::string>>{
           {"[0-0         $$ 3$$ 2$$ 0$$ RF_TEST]", "[0-0         $$ 3$$ 1$$ 0$$ RF_TEST]"},
           {"[0-0-2       $$ 0$$ 2$$ 0$$ ANALOG]", "[0-0-2       $$ 0$$ 0$$ 0$$ ANALOG]"},
           {"[0-1-1       $$ 1$$ 2$$ 0$$ GPIO_TEST]", "[0-1-1       $$ 1$$ 0$$ 0$$ GPIO_TEST]"}}) {
    ASSERT_NE(text.find(on), std::string::npos) << on;
    text = common::replace_all(text, on, off);
  }
  std::ofstream(flow, std::ios::binary) << text;
}

class EveryFamily : public testing::TestWithParam<std::string> {};

TEST_P(EveryFamily, FourSlotsStartedRemotelyPassWithTheirFiles) {
  const chip::FamilyDef& family = chip::family(GetParam());
  StationRun run(one_module_per_slot(GetParam()), family.parts.front().part, false,
                 GetParam() == "KAV110" ? kav110_flow : std::function<void(const fs::path&)>());
  run.start_and_wait({1, 1, 1, 1});

  Strings expected_tree;
  for (int slot = 1; slot <= 4; ++slot) {
    EXPECT_EQ(run.statuses(slot), Strings{"PASS"}) << run.verdicts_text();
    EXPECT_EQ(run.macs(slot), Strings{mac_of(slot, 1)});
    const auto report = run.report_of(mac_of(slot, 1));
    ASSERT_TRUE(report) << "no report of slot " << slot;
    EXPECT_EQ(report->verdict, "PASS") << report->text;
    EXPECT_EQ(report->slot, slot);
    EXPECT_EQ(report->family, GetParam());
    const std::string day = report->path.parent_path().parent_path().filename().string();
    const std::string name = report->path.filename().string();
    expected_tree.push_back(GetParam() + "_B01/" + day + "/" + name);
    expected_tree.push_back(GetParam() + "_B01/" + day + "/report/" + name);
    const std::string log = StationRun::read(demo::log_file_of(*report));
    EXPECT_TRUE(has_line(log, "CHIP TYPE:" + GetParam())) << name;
    EXPECT_TRUE(has_line(log, "save log name to PASS")) << name;
  }
  std::sort(expected_tree.begin(), expected_tree.end());
  EXPECT_EQ(run.log_tree(), expected_tree);
  // started by the line controller, whom the records name by its address
  const std::vector<demo::RecordFile> records = demo::record_files(run.workdir());
  EXPECT_EQ(records.size(), 4u);
  for (const demo::RecordFile& record : records) {
    EXPECT_EQ(json::parse(StationRun::read(record.path)).value("user", ""), "remote 127.0.0.1") << record.path;
  }
}

std::vector<std::string> family_names() {
  std::vector<std::string> names;
  for (const chip::FamilyDef& family : chip::families()) names.emplace_back(family.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Station, EveryFamily, testing::ValuesIn(family_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return common::replace_all(info.param, "-", "_");
                         });

// The demo's fixture, each module started by the controller: a module that
// fails never stops the slot, and every identified module leaves its two
// files.
TEST(DemoFixture, EveryModuleGetsTheVerdictOfItsFault) {
  StationRun run(json::parse(StationRun::read(fs::path(KAV_DEMO_DIR) / "modsim" / "demo.json")), "", false);
  run.start_and_wait({3, 3, 3, 3}, std::chrono::seconds(240));

  for (int slot = 1; slot <= 4; ++slot)
    EXPECT_EQ(run.statuses(slot), (Strings{"PASS", "FAIL", "PASS"})) << "slot " << slot << ": " << run.verdicts_text();
  // the wrong part (slot 3) and the silent module (slot 4) never show a MAC
  EXPECT_EQ(run.macs(1), (Strings{mac_of(1, 1), mac_of(1, 2), mac_of(1, 3)}));
  EXPECT_EQ(run.macs(2), (Strings{mac_of(2, 1), mac_of(2, 2), mac_of(2, 3)}));
  EXPECT_EQ(run.macs(3), (Strings{mac_of(3, 1), "", mac_of(3, 3)}));
  EXPECT_EQ(run.macs(4), (Strings{mac_of(4, 1), "", mac_of(4, 3)}));

  const auto weak_tx = run.report_of(mac_of(1, 2));
  ASSERT_TRUE(weak_tx);
  EXPECT_EQ(weak_tx->verdict, "FAIL");
  EXPECT_TRUE(has_line(weak_tx->text, "rf test start test 2 time..."));
  EXPECT_TRUE(has_line(weak_tx->text, "--<TX TEST FAIL>--"));
  const auto short_circuit = run.report_of(mac_of(2, 2));
  ASSERT_TRUE(short_circuit);
  EXPECT_EQ(short_circuit->verdict, "FAIL");
  EXPECT_TRUE(has_line(short_circuit->text, "--<GPIO TEST FAIL>--"));

  // ten identified modules, each with its log and report, none lost or left "FAIL_" after a pass
  const auto reports = run.reports();
  EXPECT_EQ(reports.size(), 10u);
  EXPECT_EQ(run.log_tree().size(), 20u);
  for (const auto& report : reports) {
    const std::string log = StationRun::read(demo::log_file_of(report));
    EXPECT_TRUE(has_line(log, "save log name to " + report.verdict)) << report.path;
    EXPECT_EQ(report.verdict == "PASS", has_line(report.text, "FIRMWARE CHECK OK")) << report.path;
  }
}

// Auto start: one remote start, then each slot tests module after module
// as they are put in.
TEST(AutoStart, OneStartTestsTheWholeQueue) {
  const json module = {{"family", "KAV200-M4"}, {"part", "KAV200-M4A"}};
  const json scenario = {
      {"insert_pause_ms", 1000},
      {"slots", {{{"slot", 2}, {"modules", {module, module, module}}}, {{"slot", 4}, {"modules", {module, module}}}}}};
  StationRun run(scenario, "KAV200-M4A", true);
  run.link().start_all();
  // a pass under auto start shows only until the next module is in: the
  // files are the record to wait for
  Strings expected;
  for (int place = 1; place <= 3; ++place) expected.push_back("PASS " + mac_of(2, place));
  for (int place = 1; place <= 2; ++place) expected.push_back("PASS " + mac_of(4, place));
  std::sort(expected.begin(), expected.end());
  Strings found;
  const auto deadline = std::chrono::steady_clock::now() + testsupport::within(std::chrono::seconds(120));
  while (found != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    found.clear();
    for (const auto& report : run.reports()) found.push_back(report.verdict + " " + report.mac);
    std::sort(found.begin(), found.end());
  }
  EXPECT_EQ(found, expected);
  EXPECT_EQ(run.log_tree().size(), 10u);
}

// A station PC set up for German: the files keep the "C" form of numbers.
TEST(GermanLocale, ReportFiguresKeepTheirDecimalPoint) {
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);  // the station inherits it
  const json scenario = {{"slots", {{{"slot", 1}, {"modules", {{{"family", "KAV200-L7"}, {"part", "KAV200-L7A"}}}}}}}};
  StationRun run(scenario, "KAV200-L7A", false);
  ::unsetenv("LC_ALL");
  run.start_and_wait({1, 0, 0, 0});
  ASSERT_EQ(run.statuses(1), Strings{"PASS"});
  const auto report = run.report_of(mac_of(1, 1));
  ASSERT_TRUE(report);
  EXPECT_TRUE(has_line(report->text, "vdd33               3302                3000.0    3600.0    PASS  "))
      << report->text;
  EXPECT_TRUE(has_line(report->text, "FREQ_OFFSET         5,-3,1.3            -10.0     10.0      PASS  "))
      << report->text;
}

}  // namespace
}  // namespace e2e
