// The retest limit of a line: the stations sharing a results database count
// a module's tests together, and refuse it before its RAM load once it has
// had max_attempts of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "common/file_util.h"
#include "common/text_util.h"
#include "console/station_results.h"
#include "engine/slot_rig.h"
#include "modsim/scenario.h"
#include "results/attempts.h"
#include "results/record_file.h"
#include "results/record_writer.h"
#include "results/test_record.h"
#include "support/emulated_line.h"
#include "support/station_workdir.h"
#include "support/test_records.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One station of the line: its working directory and its results side.
class Station {
 public:
  Station(const std::string& part, const std::string& url) : workdir_(part) {
    workdir_.common("max_attempts", "2").common("results_db", url);
    common::Settings dut_config;
    dut_config["common_conf"].set("results_db", url);
    results_ = std::make_unique<console::StationResults>(workdir_.path(), dut_config);
  }

  // Tests the module in slot 1 as the window would; the pane's text and
  // the record.
  std::pair<std::string, results::TestRecord> test(const modsim::ModuleSpec& module) {
    testrig::EmulatedLine line(modsim::SlotSpec{{module}});
    workdir_.slot(1, {line.port()});
    workdir_.write();
    std::mutex rfmutex;
    slotrig::Slot slot(workdir_, 1, rfmutex);
    slot.window.after_record([this](const std::string& path) { results_->record_written(path); });
    slot.window.on_attempts(
        [this](const results::TestRecord& record) { return results_->attempts(results::module_keys(record)); });
    EXPECT_TRUE(slot.run()) << slot.window.text();
    const auto records = slot.window.records();
    if (records.size() != 1) {
      ADD_FAILURE() << records.size() << " records\n" << slot.window.text();
      return {slot.window.text(), {}};
    }
    // the next station sees it once stored, as a module carried over would
    EXPECT_TRUE(results_->writer().wait_idle(testsupport::within(20s)));
    return {slot.window.text(), results::read_record_file((workdir_.path() / records[0]).string())};
  }

  // Whether a report file of this station holds the text.
  bool reported(const std::string& text) const {
    for (const auto& entry : fs::recursive_directory_iterator(workdir_.path() / "logs")) {
      if (entry.is_regular_file() && entry.path().parent_path().filename() == "report" &&
          common::contains(common::read_file(entry.path().string(), 1 << 20), text))
        return true;
    }
    return false;
  }

 private:
  testrig::StationWorkdir workdir_;
  std::unique_ptr<console::StationResults> results_;
};

bool loaded_ram(const results::TestRecord& record) {
  for (const auto& step : record.steps) {
    if (step.key == "LOAD RAM FIELDS:") return true;
  }
  return false;
}

// A module tested once at each station, then refused at both; the refusals
// are no attempts, so the count stays at the limit.
TEST(RetestLimit, TwoStationsOnOneDatabaseCountAModuleTogether) {
  const std::string why = testsupport::skip_reason("postgresql");
  if (!why.empty()) GTEST_SKIP() << why;
  testsupport::TestDatabase db("postgresql");
  const modsim::ModuleSpec module = modsim::default_module("KAV200-L7", "", 1, 1);
  const std::string part = testrig::EmulatedLine(modsim::SlotSpec{{module}}).part();
  Station a(part, db.url());
  Station b(part, db.url());

  const auto [first_pane, first] = a.test(module);
  EXPECT_EQ(first.verdict, results::Verdict::pass) << first_pane;
  EXPECT_TRUE(a.reported("RETEST LIMIT: tested 0 times before, max_attempts 2"));
  const auto [second_pane, second] = b.test(module);
  EXPECT_EQ(second.verdict, results::Verdict::pass) << second_pane;
  EXPECT_TRUE(b.reported("RETEST LIMIT: tested 1 times before, max_attempts 2"));
  ASSERT_EQ(first.mac, second.mac);

  for (Station* station : {&a, &b}) {
    const auto [pane, refused] = station->test(module);
    EXPECT_EQ(refused.verdict, results::Verdict::fail) << pane;
    EXPECT_TRUE(common::contains(pane, "RETEST LIMIT: tested 2 times before, max_attempts 2\n")) << pane;
    ASSERT_TRUE(refused.failing_step);
    EXPECT_EQ(refused.failing_step->key, "RETEST LIMIT FIELDS:");
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, "E20-000");
    EXPECT_FALSE(loaded_ram(refused)) << pane;
    EXPECT_TRUE(station->reported("RETEST LIMIT: tested 2 times before, max_attempts 2"));
  }
}

// The station's own records count whether the writer has stored them yet or
// not, each once; a refusal counts not at all.
TEST(RetestLimit, AStationsOwnRecordsCountOnceStoredOrNot) {
  testsupport::TempDir work;
  common::Settings dut_config;
  dut_config["common_conf"].set("results_db", "sqlite:results.db");
  console::StationResults results(work.path(), dut_config);
  fs::create_directories(work.path() / "record");
  const auto write = [&](const std::string& id, std::optional<std::string> failing_key) {
    testsupport::RecordSpec spec{id, "KAV200-L7", 1, "FAIL", 1, "2026-12-16T10:15:02.123+01:00", failing_key};
    const std::string path = "record/FAIL_" + id + ".json";
    common::write_file((work.path() / path).string(), testsupport::make_record(spec).dump());
    results.record_written(path);
  };
  const results::ModuleKeys module{"A0B1C2D3E4F5", std::nullopt};  // the MAC of every made record
  write("t1", "GPIO TEST FIELDS:");
  write("t2", "RETEST LIMIT FIELDS:");
  write("t3", "MES CHECK FIELDS:");
  EXPECT_EQ(results.attempts(module, 20s), 1);
  ASSERT_TRUE(results.writer().wait_idle(testsupport::within(20s)));
  EXPECT_EQ(results.attempts(module, 20s), 1);
  write("t4", std::nullopt);
  EXPECT_EQ(results.attempts(module, 20s), 2);
  EXPECT_EQ(results.attempts({std::nullopt, "SN-t4"}, 20s), 1);
}

}  // namespace
