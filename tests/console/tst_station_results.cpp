// The station's results side: its memory over a long run and the Yield tab
// against a database another program has locked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

#include <fstream>

#include "common/file_util.h"
#include "console/station_results.h"
#include "console/yield_tab.h"
#include "results/record_reader.h"
#include "results/record_writer.h"
#include "results/results_store.h"
#include "support/resident_memory.h"
#include "support/temp_dir.h"
#include "support/test_records.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using testsupport::make_record;
using testsupport::RecordSpec;

// A record about the size of a real module's (about 32 KB): its test flow
// and steps as a station writes them.
nlohmann::ordered_json module_record(int n) {
  RecordSpec spec{"module-" + std::to_string(n), "KAV200-L7", n % 4 + 1, n % 9 == 4 ? "FAIL" : "PASS"};
  if (spec.verdict == "FAIL") spec.failing_key = "rf_tx";
  spec.txpwr = {15.0 + n % 40 / 10.0};
  nlohmann::ordered_json record = make_record(spec);
  for (int i = 0; i < 400; ++i) record["test_flow"]["flow item number " + std::to_string(i)] = "value of the item";
  for (int i = 0; i < 100; ++i) {
    record["steps"].push_back(
        {{"key", "step_" + std::to_string(i)}, {"start", spec.start}, {"duration_s", 0.25}, {"result", "PASS"}});
  }
  return record;
}

class StationResultsTest : public ::testing::Test {
 protected:
  // Writes the n-th module's record file as a slot does; its path relative
  // to the working directory.
  std::string write_module(int n) {
    const std::string path = "record/PASS_module_" + std::to_string(n) + ".json";
    std::filesystem::create_directories(work_.path() / "record");
    common::write_file((work_.path() / path).string(), module_record(n).dump(2));
    return path;
  }

  testsupport::TempDir work_;
};

// The station's memory after 500 modules is about what it was after 50: the
// Yield tab's figures are running counts, not every record.
TEST_F(StationResultsTest, MemoryDoesNotGrowWithTheModulesTested) {
  SKIP_UNDER_SANITIZER();
  console::StationResults results(work_.path(), {});
  const auto test_modules = [&](int first, int last) {
    for (int n = first; n < last; ++n) results.record_written(write_module(n));
    ASSERT_TRUE(results.writer().wait_idle(testsupport::within(60s)));
    results.figures();
    results.rf_item("txpwr");
  };
  test_modules(0, 50);
  const long after_50 = testsupport::resident_kib() * 1024;
  test_modules(50, 500);
  const long after_500 = testsupport::resident_kib() * 1024;
  EXPECT_EQ(results.record_count(), 500);
  EXPECT_EQ(results.figures().groups.front().counts.tested, 500);
  EXPECT_EQ(results.rf_item("txpwr").count, 500);
  std::cout << "station results: " << after_50 / 1024 << " KiB after 50 modules, " << after_500 / 1024
            << " KiB after 500\n";
  EXPECT_LT(after_500 - after_50, 2L << 20) << "grew with the records";
}

// Another program holds the database's lock: today's figures are asked for
// and the window's timers go on; the tab says what failed and shows the
// figures once the lock is gone.
TEST_F(StationResultsTest, YieldTabQueryOfALockedDatabaseLeavesTheWindowRunning) {
  console::StationResults results(work_.path(), {});
  ASSERT_TRUE(results.writer().wait_idle(testsupport::within(30s)));
  console::YieldTab tab(results);
  {
    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other_program");
    other.setDatabaseName(QString::fromStdString((work_.path() / "results" / "results.db").string()));
    ASSERT_TRUE(other.open());
    QSqlQuery lock(other);
    ASSERT_TRUE(lock.exec("BEGIN EXCLUSIVE"));

    int ticks = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { ++ticks; });
    poll.start(50);
    QElapsedTimer asked;
    asked.start();
    tab.range()->setCurrentIndex(1);  // today: the query starts
    EXPECT_LT(asked.elapsed(), 500) << "the window waited for the database";
    EXPECT_TRUE(tab.querying());
    while (tab.querying() && asked.elapsed() < 20'000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(tab.querying());
    EXPECT_GE(ticks, static_cast<int>(asked.elapsed() / 50 / 2)) << "the timer stood still";
    EXPECT_GE(asked.elapsed(), 1000) << "no lock was waited for";
    EXPECT_TRUE(tab.source()->text().contains("locked")) << tab.source()->text().toStdString();

    lock.exec("ROLLBACK");
    lock = QSqlQuery();
    other.close();
  }
  QSqlDatabase::removeDatabase("other_program");
  tab.refresh();
  const auto until = std::chrono::steady_clock::now() + testsupport::within(10s);
  while (tab.querying() && std::chrono::steady_clock::now() < until)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(tab.source()->text().toStdString(), "results database " + results.db_url());
}

// Today's figures by module: the first-pass yield beside the final yield,
// the retested modules and the refused tests, which count for no module.
TEST_F(StationResultsTest, YieldTabShowsFirstPassBesideFinalYield) {
  console::StationResults results(work_.path(), {});
  ASSERT_TRUE(results.writer().wait_idle(testsupport::within(30s)));
  {
    std::vector<results::RecordRow> rows;
    for (const auto& record : testsupport::module_yield_records(QDateTime::currentMSecsSinceEpoch()))
      rows.push_back(results::record_row(record));
    results::ResultsStore(results::parse_results_url(results.db_url())).store(rows);
  }
  console::YieldTab tab(results);
  tab.refresh();
  EXPECT_TRUE(tab.modules()->text().contains("Today")) << tab.modules()->text().toStdString();
  tab.range()->setCurrentIndex(1);
  const auto until = std::chrono::steady_clock::now() + testsupport::within(20s);
  while (tab.querying() && std::chrono::steady_clock::now() < until)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_FALSE(tab.querying());
  EXPECT_EQ(tab.modules()->text().toStdString(),
            "Modules 4: first-pass yield 50.0 %, final yield 75.0 %, retested 2; "
            "refused tests: MES CHECK FIELDS 1, RETEST LIMIT FIELDS 1");
}

}  // namespace
