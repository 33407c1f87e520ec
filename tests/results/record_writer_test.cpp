/*
 * Checks that RecordWriter brings record files into the results database without losing or
 * doubling one. A test writes files into a temporary directory, then submits their paths or leaves
 * them for the writer's start-up to find, waits until the writer is idle and counts the rows. The
 * common tests run on each database kind; the outage tests stop and start a PostgreSQL server
 * under a running writer. A file has to exist before its path is submitted.
 */
#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QVariant>

#include <thread>

#include "results/record_reader.h"
#include "results/record_writer.h"
#include "results/results_store.h"
#include "support/print_capture.h"
#include "support/test_records.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using results::RecordWriter;
using testsupport::make_record;
using testsupport::RecordSpec;

// The search moves on by one character, so overlapping matches would count as well.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A record directory and a database: SQLite, or a PostgreSQL server the test
// can stop and start.
class RecordWriterTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string why = testsupport::skip_reason(GetParam());
    // GTEST_SKIP returns from SetUp with db_ still null; the test body is then not run, so nothing
    // uses it.
    if (!why.empty()) GTEST_SKIP() << why;
    db_ = std::make_unique<testsupport::TestDatabase>(GetParam());
  }

  RecordWriter::Options options() const {
    RecordWriter::Options options;
    options.url = db_->url();
    options.record_dir = records_.path().string();
    // Retries start at 50 ms and wait at most 200 ms, so the outage tests see several of them
    // within 1 s.
    options.first_retry = 50ms;
    options.max_retry = 200ms;
    return options;
  }
  // Only writes the file and returns its path; nothing reaches the writer until a test submits it.
  std::string write(const std::string& id) {
    return testsupport::write_record(records_, "PASS_" + id, make_record(RecordSpec{id}));
  }
  // Each stored record id with the number of its rows.
  std::map<std::string, int> stored_rows() {
    // Reads over a connection of its own, so it sees what is really stored and not what the writer
    // reports.
    results::ResultsStore store(results::parse_results_url(db_->url()));
    // Grouping keeps a doubled record visible as a count of 2, which a plain map of ids would
    // hide.
    QSqlQuery rows = store.query("SELECT record_id, COUNT(*) FROM records GROUP BY record_id");
    store.run(rows);
    std::map<std::string, int> found;
    while (rows.next()) found[rows.value(0).toString().toStdString()] = rows.value(1).toInt();
    return found;
  }
  // The last number is left out: once_each(0, 5) holds id-0 to id-4.
  static std::map<std::string, int> once_each(int first, int last) {
    std::map<std::string, int> ids;
    for (int i = first; i < last; ++i) ids["id-" + std::to_string(i)] = 1;
    return ids;
  }

  testsupport::TempDir records_;
  std::unique_ptr<testsupport::TestDatabase> db_;
};

TEST_P(RecordWriterTest, FourSlotsSubmittingAtOnceStoreEveryRecordOnce) {
  RecordWriter writer(options());
  // Lets the start-up catch-up finish before files appear, so they reach the writer by submit
  // alone.
  ASSERT_TRUE(writer.wait_idle(testsupport::within(30s)));
  std::vector<std::thread> slots;
  for (int slot = 0; slot < 4; ++slot) {
    // slot is captured by value, since the loop changes it while the threads run. Thread 2 writes
    // id-80 to id-119, so no two threads share an id or a file.
    slots.emplace_back([&, slot] {
      for (int i = 0; i < 40; ++i) writer.submit(write("id-" + std::to_string(slot * 40 + i)));
    });
  }
  // All submits must be over first, or the writer could be idle between two of them.
  for (auto& slot : slots) slot.join();
  ASSERT_TRUE(writer.wait_idle(testsupport::within(30s)));
  EXPECT_EQ(writer.stored_count(), 160u);
  EXPECT_EQ(stored_rows(), once_each(0, 160));
}

// Of five files, 1 and 3 are stored beforehand, so the writer adds 0, 2 and 4. The broken file is
// reported once and does not hold up the others.
TEST_P(RecordWriterTest, CatchesUpAtStartUpWithWhatTheDatabaseLacks) {
  for (int i = 0; i < 5; ++i) write("id-" + std::to_string(i));
  {
    results::ResultsStore store(results::parse_results_url(db_->url()));
    store.store({results::read_record_row((records_.path() / "PASS_id-1.json").string()),
                 results::read_record_row((records_.path() / "PASS_id-3.json").string())});
  }
  const std::string broken = records_.write("FAIL_broken.json", "{\"schema_version\": 1,");
  // Set up before the writer, whose start-up prints the message.
  testsupport::PrintCapture console;
  RecordWriter writer(options());
  ASSERT_TRUE(writer.wait_idle(testsupport::within(30s)));
  EXPECT_EQ(writer.stored_count(), 3u) << "the two stored records were stored again";
  EXPECT_EQ(stored_rows(), once_each(0, 5));
  EXPECT_EQ(occurrences(console.text(), "Record file cannot be read, not stored in the results database: " + broken),
            1u)
      << console.text();
}

INSTANTIATE_TEST_SUITE_P(Databases, RecordWriterTest, ::testing::ValuesIn(testsupport::kDatabaseKinds));

// The server going away and coming back.
class RecordWriterOutage : public RecordWriterTest {
 protected:
  // Replaces the parameterised SetUp without calling it, because a TEST_F has no parameter for
  // GetParam to return.
  void SetUp() override {
    const std::string why = testsupport::skip_reason("postgresql");
    if (!why.empty()) GTEST_SKIP() << why;
    db_ = std::make_unique<testsupport::TestDatabase>("postgresql");
  }
  void submit(RecordWriter& writer, int first, int last) {
    for (int i = first; i < last; ++i) writer.submit(write("id-" + std::to_string(i)));
  }
};

TEST_F(RecordWriterOutage, DownAtStartUpThenBack) {
  db_->server()->stop();
  write("id-0");  // from an earlier run: the catch-up's
  testsupport::PrintCapture console;
  RecordWriter writer(options());
  submit(writer, 1, 20);
  // The writer is not idle while records wait for the database, so a false result here is the
  // expected one.
  EXPECT_FALSE(writer.wait_idle(1s));  // several retries while down
  EXPECT_EQ(writer.stored_count(), 0u);
  db_->server()->start();
  ASSERT_TRUE(writer.wait_idle(testsupport::within(30s)));
  EXPECT_EQ(stored_rows(), once_each(0, 20));
  // The failed retries in between print nothing: one message when the database goes and one when
  // it is back.
  EXPECT_EQ(occurrences(console.text(), "Results database unreachable: "), 1u) << console.text();
  EXPECT_EQ(occurrences(console.text(), "Results database back: " + db_->url()), 1u) << console.text();
}

TEST_F(RecordWriterOutage, DownInTheMiddleOfARunThenBack) {
  testsupport::PrintCapture console;
  RecordWriter writer(options());
  ASSERT_TRUE(writer.wait_idle(testsupport::within(30s)));  // nothing to catch up
  submit(writer, 0, 10);
  ASSERT_TRUE(writer.wait_idle(testsupport::within(30s)));
  db_->server()->stop();
  submit(writer, 10, 20);
  EXPECT_FALSE(writer.wait_idle(1s));
  // Records come in while the server is down and again just after its start, so the backlog and
  // new submits meet during the recovery.
  submit(writer, 20, 30);
  db_->server()->start();
  submit(writer, 30, 40);
  ASSERT_TRUE(writer.wait_idle(testsupport::within(30s)));
  EXPECT_EQ(writer.stored_count(), 40u);
  EXPECT_EQ(stored_rows(), once_each(0, 40));
  EXPECT_EQ(occurrences(console.text(), "Results database unreachable: "), 1u) << console.text();
  EXPECT_EQ(occurrences(console.text(), "Results database back: "), 1u) << console.text();
}

TEST_F(RecordWriterOutage, StopWithinItsBoundLeavesTheRestToTheNextStart) {
  db_->server()->stop();
  auto writer = std::make_unique<RecordWriter>(options());
  submit(*writer, 0, 5);
  const auto before = std::chrono::steady_clock::now();
  // stop gives up after its bound and returns how many records are still unstored, here all five.
  EXPECT_EQ(writer->stop(300ms), 5u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, testsupport::within(10s));
  writer->submit(write("id-5"));  // after the stop: only its file
  // The old writer is gone before the server returns, so only the next one can have stored the
  // rows.
  writer.reset();

  db_->server()->start();
  RecordWriter next(options());
  ASSERT_TRUE(next.wait_idle(testsupport::within(30s)));
  // Six rows: the five left behind and id-5, which the next writer finds by its file.
  EXPECT_EQ(stored_rows(), once_each(0, 6));
}

}  // namespace
