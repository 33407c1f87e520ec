/*
 * Runs a RecordWriter against a real database and checks what reaches the records table, the
 * console and the record directory. A test puts record files into a temporary directory and either
 * hands their paths to submit() or leaves them for the catch-up a new writer does at its start. It
 * then waits with wait_idle() before it reads the table over a separate connection, because the
 * storing goes on apart from the thread that submits. The writer and catch-up suites run once for
 * each database kind; the outage tests need a PostgreSQL server they can stop and start.
 */
#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QVariant>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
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

// Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
// "aaa". The tests compare the result with 1, which catches a message repeated at each retry as
// well as one that never came.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A record directory and a database: SQLite, or a PostgreSQL server the test
// can stop and start.
class RecordWriterTest : public ::testing::TestWithParam<std::string> {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test sees the null
  // db_ a skip leaves behind.
  void SetUp() override {
    const std::string why = testsupport::skip_reason(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    db_ = std::make_unique<testsupport::TestDatabase>(GetParam());
  }

  // Gives the same database and directory at each call, so a second writer in a test takes up what
  // the first one left.
  RecordWriter::Options options() const {
    return testsupport::quick_writer_options(db_->url(), records_.path().string());
  }
  // Only makes the file and returns its path. Nothing is stored until a writer is given that path
  // or finds the file in its catch-up.
  std::string write(const std::string& id) {
    return testsupport::write_record(records_, "PASS_" + id, make_record(RecordSpec{id}));
  }
  // Each stored record id with the number of its rows.
  std::map<std::string, int> stored_rows() {
    // A connection apart from the writer's sees only what was committed, so rows of a transaction
    // still open are not counted.
    results::ResultsStore store(results::parse_results_url(db_->url()));
    // Counting rows per id shows a record stored twice as 2, which a plain set of ids would hide.
    QSqlQuery rows = store.query("SELECT record_id, COUNT(*) FROM records GROUP BY record_id");
    store.run(rows);
    std::map<std::string, int> found;
    while (rows.next()) found[rows.value(0).toString().toStdString()] = rows.value(1).toInt();
    return found;
  }
  // The range is half open: once_each(0, 5) expects id-0 to id-4, with one row each.
  static std::map<std::string, int> once_each(int first, int last) {
    std::map<std::string, int> ids;
    for (int i = first; i < last; ++i) ids["id-" + std::to_string(i)] = 1;
    return ids;
  }

  // Declared before db_ and so removed after it; a writer is local to the test body and is gone
  // before either.
  testsupport::TempDir records_;
  std::unique_ptr<testsupport::TestDatabase> db_;
};

TEST_P(RecordWriterTest, FourSlotsSubmittingAtOnceStoreEveryRecordOnce) {
  RecordWriter writer(options());
  // The catch-up ends on an empty directory here, so the files written below reach the writer
  // through submit() and not through a scan still under way.
  ASSERT_TRUE(writer.wait_idle(testsupport::within(30s)));
  std::vector<std::thread> slots;
  for (int slot = 0; slot < 4; ++slot) {
    slots.emplace_back([&, slot] {
      // The ids of the slots do not overlap: slot 0 writes id-0 to id-39 and slot 3 writes id-120
      // to id-159, which makes 160 different records.
      for (int i = 0; i < 40; ++i) writer.submit(write("id-" + std::to_string(slot * 40 + i)));
    });
  }
  for (auto& slot : slots) slot.join();
  ASSERT_TRUE(writer.wait_idle(testsupport::within(30s)));
  EXPECT_EQ(writer.stored_count(), 160u);
  EXPECT_EQ(stored_rows(), once_each(0, 160));
}

TEST_P(RecordWriterTest, CatchesUpAtStartUpWithWhatTheDatabaseLacks) {
  for (int i = 0; i < 5; ++i) write("id-" + std::to_string(i));
  {
    results::ResultsStore store(results::parse_results_url(db_->url()));
    // Two of the five records are stored ahead of the writer, which leaves 5 - 2 = 3 for the
    // catch-up: id-0, id-2 and id-4.
    store.store({results::read_record_row((records_.path() / "PASS_id-1.json").string()),
                 results::read_record_row((records_.path() / "PASS_id-3.json").string())});
  }
  const std::string broken = records_.write("FAIL_broken.json", "{\"schema_version\": 1,");
  // Starts before the writer is made, since the catch-up may print as soon as the writer exists.
  testsupport::PrintCapture console;
  RecordWriter writer(options());
  ASSERT_TRUE(writer.wait_idle(testsupport::within(30s)));
  EXPECT_EQ(writer.stored_count(), 3u) << "the two stored records were stored again";
  EXPECT_EQ(stored_rows(), once_each(0, 5));
  EXPECT_EQ(occurrences(console.text(), "Record file refused, not stored in the results database (moved to " +
                                            (records_.path() / "rejected" / "FAIL_broken.json").string() +
                                            "): " + broken + ": not JSON"),
            1u)
      << console.text();
}

// A file the writer cannot take as a record: its name, its bytes, and a part
// of the reason it is refused with.
struct Hostile {
  std::string name;
  std::string bytes;
  std::string why;
};

std::vector<Hostile> hostile_files() {
  nlohmann::ordered_json wrong_type = make_record(RecordSpec{"wrong-type"});
  wrong_type["slot"] = "one";
  nlohmann::ordered_json nul = make_record(RecordSpec{"nul"});
  // The NUL is added as a character of its own. Inside one literal, "\0330" would read as the
  // octal escape \033 followed by a 0, and a string built from a plain literal would end at the
  // NUL.
  nul["part_number"] = std::string("KAV") + '\0' + "330";
  // a serial number a status client sent: a key of the database's indexes
  nlohmann::ordered_json long_serial = make_record(RecordSpec{"long-serial"});
  std::string serial;
  // 7919 leaves 15 when divided by 26, so each letter is 15 further on (a, p, e, t) and all 26
  // come up before the row repeats. The 6000 bytes are far above the 512 the reader accepts.
  for (int i = 0; i < 6000; ++i) serial += static_cast<char>('a' + i * 7919 % 26);
  long_serial["serial_number"] = serial;
  nlohmann::ordered_json huge = make_record(RecordSpec{"huge"});
  // 5 shifted left by 20 is 5,242,880 bytes in a single member.
  huge["part_number"] = std::string(5u << 20, 'x');
  std::string overflow = make_record(RecordSpec{"overflow"}).dump(2);
  const auto at = overflow.find("\"duration_s\": ");
  // Swapped in as text, because a double ends near 1.8e308 and the JSON object could not hold
  // 1e400 as a number. The replacement runs up to the comma but not over it, so it needs
  // duration_s to have another member after it.
  overflow.replace(at, overflow.find(',', at) - at, "\"duration_s\": 1e400");
  // The brackets are balanced, so the file is well-formed JSON of 3,000,000 bytes and its depth is
  // what has to get it refused. A parser that recurses for each level could run out of stack on
  // it.
  constexpr std::size_t kLevels = 1'500'000;
  return {
      {"FAIL_deep.json", std::string(kLevels, '[') + std::string(kLevels, ']'), "nested deeper than 64 levels"},
      {"FAIL_overflow.json", overflow, "not JSON"},
      {"FAIL_wrong_type.json", wrong_type.dump(2), "member \"slot\" is not a whole number"},
      {"FAIL_huge.json", huge.dump(), "larger than"},
      {"FAIL_long_serial.json", long_serial.dump(2), "member \"serial_number\" is longer than 512 bytes"},
      {"FAIL_nul.json", nul.dump(2), "member \"part_number\" holds a NUL character"},
      {"FAIL_cut.json", "{\"schema_version\": 1, \"record_id\"", "not JSON"},
  };
}

// Each goes to rejected/ with its reason beside it; every other record is
// stored, at the catch-up and from a slot alike, and the writer goes on.
TEST_P(RecordWriterTest, FilesThatAreNoRecordsGoAsideAndStopNothing) {
  for (int i = 0; i < 3; ++i) write("id-" + std::to_string(i));
  const std::vector<Hostile> hostile = hostile_files();
  for (const Hostile& file : hostile) records_.write(file.name, file.bytes);
  const auto fifo = records_.path() / "FAIL_fifo.json";
  // Opening a FIFO to read blocks until someone opens it to write. Nobody does here, so a catch-up
  // that opened it would hang and the wait below would time out.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testsupport::PrintCapture console;
  RecordWriter writer(options());
  ASSERT_TRUE(writer.wait_idle(testsupport::within(30s))) << "the catch-up stuck on a hostile file";
  // the same files again, as a slot would hand them over
  for (const Hostile& file : hostile) writer.submit(records_.write("again_" + file.name, file.bytes));
  // A good record queued behind the bad ones: it is stored only if the writer outlives them, and
  // it makes the fourth id expected below.
  writer.submit(write("id-3"));
  ASSERT_TRUE(writer.wait_idle(testsupport::within(30s))) << console.text();
  EXPECT_EQ(stored_rows(), once_each(0, 4));

  const auto rejected = records_.path() / "rejected";
  for (const Hostile& file : hostile) {
    for (const std::string& name : {file.name, "again_" + file.name}) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(std::filesystem::exists(records_.path() / name));
      EXPECT_TRUE(std::filesystem::is_regular_file(rejected / name));
      const std::string why = records_.read("rejected/" + name + ".why");
      // The .why file names the path the record file came from, not the place under rejected/
      // where it now lies.
      EXPECT_NE(why.find((records_.path() / name).string()), std::string::npos) << why;
      EXPECT_NE(why.find(file.why), std::string::npos) << why;
      EXPECT_EQ(occurrences(console.text(), "(moved to " + (rejected / name).string() + "): "), 1u);
    }
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "not a file to read: left alone";
}

INSTANTIATE_TEST_SUITE_P(Databases, RecordWriterTest, ::testing::ValuesIn(testsupport::kDatabaseKinds));

// A start-up after 20,000 stored records reads none of their files again,
// also those an older station stored without noting their names (named by
// the first catch-up).
class RecordWriterCatchUp : public ::testing::TestWithParam<std::string> {};

// The first writer brings the database to the state where each stored file is known by name; the
// second one is timed against that state.
TEST_P(RecordWriterCatchUp, ReadsNoFileStoredBefore) {
  const std::string why = testsupport::skip_reason(GetParam());
  if (!why.empty()) GTEST_SKIP() << why;
  testsupport::TestDatabase db(GetParam());
  testsupport::TempDir records;
  constexpr int kStored = 20'000;
  std::vector<std::string> paths;
  for (int i = 0; i < kStored; ++i) {
    const std::string id = "s-" + std::to_string(i);
    paths.push_back(testsupport::write_record(records, "PASS_" + id, make_record(RecordSpec{id})));
  }
  {
    results::ResultsStore store(results::parse_results_url(db.url()));
    std::vector<results::RecordRow> rows;
    for (int i = 0; i < kStored / 2; ++i) {
      rows.push_back(results::read_record_row(paths[i]));
      // A row without its file name cannot be found by that name, so the first writer has to match
      // these 10,000 files to their rows in another way and note the names.
      rows.back().file_name.clear();
    }
    store.store(rows);
  }
  RecordWriter::Options options;
  options.url = db.url();
  options.record_dir = records.path().string();
  {
    RecordWriter first(options);
    ASSERT_TRUE(first.wait_idle(testsupport::within(180s)));
    // Only the half that was missing counts as stored; noting a name for a row already there does
    // not add to the count.
    EXPECT_EQ(first.stored_count(), std::uint64_t{kStored / 2});
  }
  // a file read again would now be refused
  for (const std::string& path : paths) std::ofstream(path, std::ios::trunc) << "read again";
  testsupport::write_record(records, "PASS_fresh", make_record(RecordSpec{"fresh"}));

  testsupport::PrintCapture console;
  // Taken before the writer is made, so the time includes its connecting and its scan of the
  // directory.
  const auto start = std::chrono::steady_clock::now();
  RecordWriter next(options);
  ASSERT_TRUE(next.wait_idle(testsupport::within(60s)));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::cout << GetParam() << ": catch-up beside " << kStored << " stored record files: " << took.count() << " s\n";
  // The fresh record is the one file left to store. The others no longer hold JSON, so reading one
  // again would get it refused and make the rejected directory checked below.
  EXPECT_EQ(next.stored_count(), 1u);
  EXPECT_EQ(console.text(), "");
  EXPECT_FALSE(std::filesystem::exists(records.path() / "rejected"));
  EXPECT_LT(took, testsupport::within(5s));
}

INSTANTIATE_TEST_SUITE_P(Databases, RecordWriterCatchUp, ::testing::ValuesIn(testsupport::kDatabaseKinds));

// The server going away and coming back.
class RecordWriterOutage : public RecordWriterTest {
 protected:
  // Stands in for the base SetUp, which calls GetParam(); a TEST_F has no parameter, and
  // GoogleTest ends the run on that call.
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
  EXPECT_FALSE(writer.wait_idle(1s));  // several retries while down
  EXPECT_EQ(writer.stored_count(), 0u);
  db_->server()->start();
  ASSERT_TRUE(writer.wait_idle(testsupport::within(30s)));
  EXPECT_EQ(stored_rows(), once_each(0, 20));
  // The writer retries while the server is down but reports the outage once, and its end once.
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
  // Queued while the server is still down; the batch after the start may meet the writer before or
  // after it has connected again. Both have to join the ten already waiting without loss or
  // repeat.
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
  // stop() returns how many records are still unstored: all five, as the server has been down
  // since before the writer was made.
  EXPECT_EQ(writer->stop(300ms), 5u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, testsupport::within(10s));
  writer->submit(write("id-5"));  // after the stop: only its file
  // The old writer has to be gone before the server is back, so that the six records can only come
  // from the next writer's catch-up over their files.
  writer.reset();

  db_->server()->start();
  RecordWriter next(options());
  ASSERT_TRUE(next.wait_idle(testsupport::within(30s)));
  EXPECT_EQ(stored_rows(), once_each(0, 6));
}

}  // namespace
