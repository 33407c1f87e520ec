// The SQLite results database's files taken away from the writer (an
// immutable file, a lock held elsewhere, a folder it cannot write in) and
// given back: the process lives, the records wait and are stored after.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "results/record_reader.h"
#include "results/record_writer.h"
#include "results/results_store.h"
#include "support/print_capture.h"
#include "support/test_records.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using results::RecordWriter;
using testsupport::make_record;
using testsupport::RecordSpec;

bool chattr(const char* flag, const fs::path& path) {
  const std::string command = std::string("chattr ") + flag + " '" + path.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// A file or folder made immutable for the guard's life; `made` is false
// where the file system or the user cannot.
class Immutable {
 public:
  explicit Immutable(fs::path path) : path_(std::move(path)), made_(chattr("+i", path_)) {}
  ~Immutable() { release(); }
  void release() {
    if (made_) chattr("-i", path_);
    made_ = false;
  }
  bool made() const { return made_; }

 private:
  fs::path path_;
  bool made_;
};

// A second connection to the file, as another program would hold one.
class OtherConnection {
 public:
  explicit OtherConnection(const fs::path& file) {
    db_ = QSqlDatabase::addDatabase("QSQLITE", name_);
    db_.setDatabaseName(QString::fromStdString(file.string()));
    EXPECT_TRUE(db_.open());
  }
  ~OtherConnection() {
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
  }
  void exec(const QString& sql) {
    QSqlQuery query(db_);
    EXPECT_TRUE(query.exec(sql)) << sql.toStdString();
    while (query.next()) {
    }
  }

 private:
  QString name_ = "other_connection";
  QSqlDatabase db_;
};

class ResultsDbFaults : public ::testing::Test {
 protected:
  fs::path db_file() const { return dir_.path() / "results" / "results.db"; }
  RecordWriter::Options options() const {
    return testsupport::quick_writer_options("sqlite:" + db_file().string(), records_.path().string());
  }
  std::string write(const std::string& id) {
    return testsupport::write_record(records_, "PASS_" + id, make_record(RecordSpec{id}));
  }
  int stored() {
    results::ResultsStore store(results::parse_results_url("sqlite:" + db_file().string()));
    QSqlQuery rows = store.query("SELECT COUNT(*) FROM records");
    store.run(rows);
    return rows.next() ? rows.value(0).toInt() : -1;
  }

  testsupport::TempDir dir_;
  testsupport::TempDir records_;
};

// The fault while the station runs: records wait, nothing ends the process,
// and once it is gone every record is stored.
struct Fault {
  const char* name;
  // takes the database away; gives it back when the returned guard goes
  std::function<std::shared_ptr<void>(const fs::path& db_file)> make;
};

std::shared_ptr<void> immutable(const fs::path& path) {
  auto guard = std::make_shared<Immutable>(path);
  return guard->made() ? guard : nullptr;
}

class DuringARun : public ResultsDbFaults, public ::testing::WithParamInterface<Fault> {};

TEST_P(DuringARun, RecordsWaitAndAreStoredOnceItIsGone) {
  testsupport::PrintCapture console;
  RecordWriter writer(options());
  writer.submit(write("before"));
  ASSERT_TRUE(writer.wait_idle(testsupport::within(30s)));
  std::shared_ptr<void> fault = GetParam().make(db_file());
  if (!fault) GTEST_SKIP() << "chattr +i does not work here (a file system without it, or not root)";
  for (int i = 0; i < 3; ++i) writer.submit(write("during-" + std::to_string(i)));
  EXPECT_FALSE(writer.wait_idle(3s)) << "stored in spite of the fault";
  EXPECT_EQ(writer.stored_count(), 1u);
  fault.reset();
  ASSERT_TRUE(writer.wait_idle(testsupport::within(30s))) << console.text();
  EXPECT_EQ(writer.stored_count(), 4u);
  EXPECT_EQ(stored(), 4);
  EXPECT_NE(console.text().find("Results database unreachable: "), std::string::npos) << console.text();
}

INSTANTIATE_TEST_SUITE_P(DbFaults, DuringARun,
                         ::testing::Values(Fault{"ImmutableFile", [](const fs::path& file) { return immutable(file); }},
                                           Fault{"ImmutableFolder",
                                                 [](const fs::path& file) { return immutable(file.parent_path()); }},
                                           Fault{"LockHeldElsewhere",
                                                 [](const fs::path& file) -> std::shared_ptr<void> {
                                                   auto other = std::make_shared<OtherConnection>(file);
                                                   other->exec("BEGIN EXCLUSIVE");
                                                   return other;
                                                 }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file an older station left in WAL mode with its -shm made immutable:
// SQLite's map of that -shm ended the process with SIGBUS. Now refused while
// a WAL connection holds the file, then taken over once it is free.
TEST_F(ResultsDbFaults, ImmutableShmOfAWalFileEndsNothing) {
  fs::create_directories(db_file().parent_path());
  auto wal = std::make_unique<OtherConnection>(db_file());
  wal->exec("PRAGMA journal_mode=WAL");
  wal->exec("CREATE TABLE t (x)");
  wal->exec("INSERT INTO t VALUES (1)");
  const fs::path shm = db_file().string() + "-shm";
  ASSERT_TRUE(fs::exists(shm));
  Immutable frozen(shm);
  if (!frozen.made()) GTEST_SKIP() << "chattr +i does not work here (a file system without it, or not root)";
  write("one");
  {
    testsupport::PrintCapture console;
    RecordWriter writer(options());
    EXPECT_FALSE(writer.wait_idle(3s));  // SQLite waits out the lock 2 s
    EXPECT_EQ(writer.stored_count(), 0u);
    EXPECT_NE(console.text().find("Results database unreachable: "), std::string::npos) << console.text();
    wal.reset();
    ASSERT_TRUE(writer.wait_idle(testsupport::within(30s))) << console.text();
    EXPECT_EQ(writer.stored_count(), 1u);
  }
  results::ResultsStore store(results::parse_results_url("sqlite:" + db_file().string()));
  QSqlQuery mode = store.query("PRAGMA journal_mode");
  store.run(mode);
  ASSERT_TRUE(mode.next());
  EXPECT_EQ(mode.value(0).toString(), "delete");
}

}  // namespace
