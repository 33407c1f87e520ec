// kav-station and kav-modsim as programs under auto start, the status
// service asked every 0.1 s as a line controller that records MAC and
// verdict would: every verdict it answers is paired with the MAC of the
// module that got it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "rig/demo_station.h"
#include "rig/report_files.h"
#include "rig/status_link.h"
#include "support/temp_dir.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(StatusTruth, EveryVerdictAnsweredIsPairedWithItsModulesMac) {
  // passes and failures after a MAC was read, one after another
  const json good = {{"family", "KAV200-L7"}, {"part", "KAV200-L7A"}};
  json weak_tx = good;
  weak_tx["rf"] = {{"overrides", {{"txp_result", " 50,80,79,"}}}, {"overrides_always", true}};
  json shorted = good;
  shorted["wiring"] = {{"pairs", {{5, 12}, {13, 4}}}, {"stuck_high", {12}}};
  const json scenario = {{"insert_pause_ms", 300},
                         {"removal_resets", 2},
                         {"slots",
                          {{{"slot", 1}, {"modules", {good, weak_tx, good, shorted, good, weak_tx}}},
                           {{"slot", 2}, {"modules", {shorted, good, weak_tx, good, good, shorted}}}}}};
  constexpr std::size_t kModules = 12;
  testsupport::TempDir dir;
  demo::DemoStation station(
      {dir.path(), dir.write("scenario.json", scenario.dump(2)), "KAV200-L7A", true, false, "offscreen", {}});
  station.start();
  demo::StatusLink link(station.status_port());
  link.start(1);
  link.start(2);

  // each (slot, state, MAC) answered, with the first time it was seen
  std::set<std::tuple<int, std::string, std::string>> answered;
  std::size_t reports = 0;
  const auto deadline = std::chrono::steady_clock::now() + testsupport::within(240s);
  while (reports < kModules && std::chrono::steady_clock::now() < deadline) {
    const auto slots = link.slots();
    for (int n = 0; n < 2; ++n) answered.insert({n + 1, slots[n].status, slots[n].mac});
    reports = demo::report_files(station.workdir()).size();
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(reports, kModules) << "the modules were not all tested";

  std::map<std::string, std::string> verdict_of;  // MAC -> the verdict of its record
  for (const demo::ReportFile& report : demo::report_files(station.workdir())) verdict_of[report.mac] = report.verdict;
  int verdicts_checked = 0;
  for (const auto& [slot, state, mac] : answered) {
    if (state != "PASS" && state != "FAIL") continue;
    const bool no_module = mac.empty() || mac == "000000000000";
    // an empty slot under auto start fails its sync without a record
    if (no_module) {
      EXPECT_EQ(state, "FAIL") << "slot " << slot << " passed without a module";
      continue;
    }
    ++verdicts_checked;
    const auto record = verdict_of.find(mac);
    ASSERT_NE(record, verdict_of.end()) << "slot " << slot << ": " << state << " for " << mac
                                        << ", which has no record";
    EXPECT_EQ(state, record->second) << "slot " << slot << " answered " << state << " for " << mac
                                     << ", whose record says " << record->second;
  }
  EXPECT_GE(verdicts_checked, 8) << "too few verdicts seen to tell";
}

}  // namespace
