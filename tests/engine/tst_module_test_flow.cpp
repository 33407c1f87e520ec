// What a module's test reads of the test flow while it runs, against what
// its record says, when the window replaces the flow between two modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/text_util.h"
#include "engine/kav_test.h"
#include "modsim/scenario.h"
#include "results/test_record.h"
#include "slot_rig.h"
#include "support/emulated_line.h"
#include "support/station_workdir.h"

namespace {

using namespace std::chrono_literals;
using slotrig::Slot;

const std::string kFirstPairs = "<GPIO5,GPIO12,1>";
const std::string kAppliedPairs = "<GPIO13,GPIO4,0>";

// The report file that belongs to a record file (a path relative to the
// working directory): the same name under logs.
std::string report_of(const testrig::StationWorkdir& workdir, const std::string& record_path) {
  const std::string stem = std::filesystem::path(record_path).stem().string();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(workdir.path() / "logs")) {
    if (entry.path().stem() == stem && entry.path().parent_path().filename() == "report") {
      return workdir.read(std::filesystem::relative(entry.path(), workdir.path()).string());
    }
  }
  return {};
}

// An APPLY of the Test Flow tab between two modules under auto start (made
// when the first module's record is handed over): the second module's GPIO
// test drives the new pairs, and its record carries the value it used.
TEST(ModuleTestFlow, RecordCarriesTheGpioPairsItsTestUsedAfterAnApply) {
  modsim::SlotSpec queue{
      {modsim::default_module("KAV200-L7", "", 1, 1), modsim::default_module("KAV200-L7", "", 1, 2)}};
  queue.insert_pause = 300ms;
  testrig::EmulatedLine line(queue);
  testrig::StationWorkdir workdir(line.part());
  workdir.slot(1, {line.port()}).auto_start(true).flow("GPIO_TEST", 2).flow_value("GPIO_TEST", kFirstPairs);
  workdir.write();
  std::mutex rfmutex;
  Slot slot(workdir, 1, rfmutex);
  std::atomic<int> applied{0};
  slot.window.after_record([&](const std::string&) {
    if (applied++ != 0) return;
    engine::TestFlowDict next = *slot.testflow.get();
    next.set("GPIO_TEST_VAL", kAppliedPairs);
    slot.testflow.replace(std::move(next));
  });
  slot.thread->start();
  ASSERT_TRUE(slot.window.wait_for("[state]pass", 90s, 2)) << slot.window.text();
  Q_EMIT slot.thread->SIGNAL_STOP();
  ASSERT_TRUE(slot.thread->wait(60000));

  const std::vector<std::string> paths = slot.window.records();
  ASSERT_EQ(paths.size(), 2u) << slot.window.text();
  const results::TestRecord first = results::read_record_file((workdir.path() / paths[0]).string());
  const results::TestRecord second = results::read_record_file((workdir.path() / paths[1]).string());
  EXPECT_EQ(first.verdict, results::Verdict::pass);
  EXPECT_EQ(second.verdict, results::Verdict::pass);
  EXPECT_EQ(first.test_flow.value("GPIO_TEST_VAL", ""), kFirstPairs);
  EXPECT_EQ(second.test_flow.value("GPIO_TEST_VAL", ""), kAppliedPairs);
  // the rest of the flow is as the thread was built
  EXPECT_EQ(second.test_flow.value("GPIO_TEST", -1), 2);

  // each GPIO test drove the pairs its record names
  const std::string first_report = report_of(workdir, paths[0]);
  const std::string second_report = report_of(workdir, paths[1]);
  EXPECT_TRUE(common::contains(first_report, "GPIO5    -> GPIO12")) << first_report;
  EXPECT_FALSE(common::contains(first_report, "GPIO13")) << first_report;
  EXPECT_TRUE(common::contains(second_report, "GPIO13   -> GPIO4")) << second_report;
  EXPECT_FALSE(common::contains(second_report, "GPIO5 ")) << second_report;
}

}  // namespace
