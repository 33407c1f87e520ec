/*
 * Checks the parts below the writer: reading a results URL, turning a record file into a row, and
 * storing and finding rows through ResultsStore. The store tests run on each database kind, and
 * opening a store is itself under test, since that makes the schema, upgrades an older one or
 * throws for a newer one. Several tests therefore open the same database more than once, closing
 * the first store before the next looks at what it left. Rows come from make_record() and
 * record_row(), and results are read back with plain SQL so that the tables themselves are
 * checked.
 */
#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QVariant>

#include <filesystem>
#include <mutex>
#include <thread>

#include "common/errors.h"
#include "results/record_reader.h"
#include "results/results_store.h"
#include "results/results_url.h"
#include "results/schema.h"
#include "support/test_records.h"

namespace {

using results::ResultsStore;
using results::ResultsUrl;
using results::StoreError;
using testsupport::make_record;
using testsupport::RecordSpec;
using Json = nlohmann::ordered_json;

TEST(ResultsUrl, ReadsTheKindsItKnows) {
  const ResultsUrl fallback = results::parse_results_url("");
  EXPECT_EQ(fallback.kind, ResultsUrl::Kind::sqlite);
  EXPECT_EQ(fallback.path, "./results/results.db");

  EXPECT_EQ(results::parse_results_url("sqlite:/var/kav/r.db").path, "/var/kav/r.db");

  const ResultsUrl full = results::parse_results_url("postgresql://line@db.plant:6543/yield");
  EXPECT_EQ(full.kind, ResultsUrl::Kind::postgresql);
  EXPECT_EQ(full.user, "line");
  EXPECT_EQ(full.host, "db.plant");
  EXPECT_EQ(full.port, 6543);
  EXPECT_EQ(full.database, "yield");

  // With no user and no port in the URL, the port falls back to 5432, the usual one of PostgreSQL.
  const ResultsUrl bare = results::parse_results_url("postgresql://db.plant/yield");
  EXPECT_EQ(bare.user, "");
  EXPECT_EQ(bare.port, 5432);
}

TEST(ResultsUrl, RefusesWhatItCannotUse) {
  // Each URL goes with a part of the reason expected. A port has to be a number from its first to
  // its last character, so 54x fails as 0 does, and options after a question mark are taken as
  // part of the database name and refused with it.
  const struct {
    const char* url;
    const char* reason;
  } cases[] = {
      {"postgresql://line:secret@db/yield", "password"},
      {"mysql://line@db/yield", "unknown kind"},
      {"sqlite:", "no file"},
      {"postgresql://line@db", "no database"},
      {"postgresql://line@db:0/yield", "bad port"},
      {"postgresql://line@db:54x/yield", "bad port"},
      {"postgresql://line@:5432/yield", "no host"},
      {"postgresql://line@db/yield?sslmode=disable", "bad database name"},
  };
  for (const auto& c : cases) {
    try {
      results::parse_results_url(c.url);
      ADD_FAILURE() << c.url << " was taken";
    } catch (const StoreError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.url << ": " << error.what();
      // The error text may end up on a screen or in a log, so it must not carry the password. Only
      // the first case has one, though the check runs for each.
      EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << "the password was repeated";
    }
  }
}

TEST(RecordReader, RefusesFilesThatAreNotRecordsNamingThem) {
  testsupport::TempDir dir;
  RecordSpec spec{"r1"};
  // One figure gives the record an rf_items[0], which the rf_value case below changes.
  spec.txpwr = {17.0};
  const Json good = make_record(spec);
  // Works on a copy, so each case differs from the good record in its one change and the cases do
  // not affect each other.
  const auto changed = [&](const std::function<void(Json&)>& change) {
    Json record = good;
    change(record);
    return record.dump();
  };
  // The reasons are parts of the message, long enough to tell which check refused the file. An
  // rf_passes of 3 is a whole number, yet it is refused under that wording because it is out of
  // range.
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"newer", changed([](Json& r) { r["schema_version"] = 3; }), "schema version 3 is newer"},
      {"no_user", changed([](Json& r) { r.erase("user"); }), "\"user\" is missing"},
      {"no_settings_digest", changed([](Json& r) { r["sha256"].erase("settings"); }), "\"settings\" is missing"},
      {"no_id", changed([](Json& r) { r.erase("record_id"); }), "\"record_id\" is missing"},
      {"verdict", changed([](Json& r) { r["verdict"] = "MAYBE"; }), "\"verdict\" is not PASS"},
      {"time", changed([](Json& r) { r["start_time"] = "yesterday"; }), "\"start_time\" is not an ISO 8601"},
      {"passes", changed([](Json& r) { r["rf_passes"] = 3; }), "\"rf_passes\" is not a whole number"},
      {"rf_value", changed([](Json& r) { r["rf_items"][0]["value"] = "17"; }), "\"value\" is neither"},
      {"truncated", good.dump().substr(0, 40), "not JSON"},
      {"array", "[1, 2]", "not a JSON object"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.write(std::string(c.name) + ".json", c.text);
    try {
      results::read_record_row(path);
      ADD_FAILURE() << c.name << " was taken";
    } catch (const common::FileError& error) {
      // The error keeps the path apart from the reason, so a caller can act on the file without
      // taking the message to pieces.
      EXPECT_EQ(error.file(), path);
      EXPECT_NE(error.reason().find(c.reason), std::string::npos) << c.name << ": " << error.what();
    }
  }
}

// The same cases on SQLite and on a PostgreSQL server.
class ResultsStoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  // A database kind that cannot be had here is skipped, with the reason shown, before db_ is set;
  // the test body then does not run.
  void SetUp() override {
    const std::string why = testsupport::skip_reason(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    db_ = std::make_unique<testsupport::TestDatabase>(GetParam());
  }
  // Each call makes a new connection to the same database, and the schema is made or upgraded on
  // the way. It throws StoreError when the database is newer than the code knows.
  std::unique_ptr<ResultsStore> open() {
    return std::make_unique<ResultsStore>(results::parse_results_url(db_->url()));
  }
  // Returns -1 when the query gives no row, which no COUNT can give. A SUM over no rows is a row
  // holding NULL and comes back as 0.
  static long long count(ResultsStore& store, const QString& sql) {
    QSqlQuery found = store.query(sql);
    store.run(found);
    return found.next() ? found.value(0).toLongLong() : -1;
  }

  std::unique_ptr<testsupport::TestDatabase> db_;
};

TEST_P(ResultsStoreTest, StoresEveryColumnAndTheWholeRecord) {
  RecordSpec spec{"0b4f6c9e-2a41-4d0e-9f57-3c1d2e8a7b60"};
  spec.slot = 3;
  spec.verdict = "FAIL";
  spec.rf_passes = 2;
  spec.failing_key = "rf_tx";
  spec.error_key = "rf_tx";
  // The first figure lies below the low limit of 15 and the second was not read, so the record has
  // one failed value and one missing value.
  spec.txpwr = {14.25, std::nullopt};
  const Json record = make_record(spec);
  auto store = open();
  store->store({results::record_row(record)});

  // The checks below go by position: value(0) is station_host and value(19) is testflow_sha256. A
  // column added in the middle shifts the numbers after it.
  QSqlQuery row = store->query(
      "SELECT station_host, slot, chip_family, part_number, mac, serial_number, start_time, start_ms, end_time,"
      " duration_s, verdict, error_code, error_key, failing_key, failing_message, rf_passes, record_json,"
      " user_name, settings_sha256, testflow_sha256 FROM records WHERE record_id = ?");
  row.addBindValue(QString::fromStdString(spec.id));
  store->run(row);
  ASSERT_TRUE(row.next());
  EXPECT_EQ(row.value(0).toString(), "station-7");
  EXPECT_EQ(row.value(1).toInt(), 3);
  EXPECT_EQ(row.value(2).toString(), "KAV200-L7");
  EXPECT_EQ(row.value(3).toString(), "KAV200-L7A");
  EXPECT_EQ(row.value(4).toString(), "A0B1C2D3E4F5");
  EXPECT_EQ(row.value(5).toString(), QString::fromStdString("SN-" + spec.id));
  EXPECT_EQ(row.value(6).toString(), "2026-12-16T10:15:02.123+01:00");
  EXPECT_EQ(row.value(7).toLongLong(), 1797412502123LL);  // 09:15:02.123 UTC
  EXPECT_EQ(row.value(8).toString(), "2026-12-16T10:15:14.468+01:00");
  EXPECT_DOUBLE_EQ(row.value(9).toDouble(), 12.345);
  EXPECT_EQ(row.value(10).toString(), "FAIL");
  EXPECT_EQ(row.value(11).toString(), "E03");
  EXPECT_EQ(row.value(12).toString(), "rf_tx");
  EXPECT_EQ(row.value(13).toString(), "rf_tx");
  EXPECT_EQ(row.value(14).toString(), "out of limits");
  EXPECT_EQ(row.value(15).toInt(), 2);
  // the text keeps the members in the record's order
  EXPECT_EQ(row.value(16).toString().toStdString(), record.dump());
  EXPECT_EQ(row.value(17).toString(), "anna");
  EXPECT_EQ(row.value(18).toString().toStdString(), std::string(64, 'c'));
  EXPECT_EQ(row.value(19).toString().toStdString(), std::string(64, 'd'));

  // SQL promises no order of rows without ORDER BY; seq brings the figures back in the order the
  // record holds them.
  QSqlQuery items =
      store->query("SELECT item, value, low, high, result, pass FROM rf_items WHERE record_id = ? ORDER BY seq");
  items.addBindValue(QString::fromStdString(spec.id));
  store->run(items);
  ASSERT_TRUE(items.next());
  EXPECT_EQ(items.value(0).toString(), "txpwr");
  EXPECT_DOUBLE_EQ(items.value(1).toDouble(), 14.25);
  EXPECT_DOUBLE_EQ(items.value(2).toDouble(), 15.0);
  EXPECT_DOUBLE_EQ(items.value(3).toDouble(), 20.0);
  EXPECT_EQ(items.value(4).toString(), "FAIL");
  // This column is the number of the RF pass, not a verdict: the first figure belongs to pass 1
  // although its result is FAIL.
  EXPECT_EQ(items.value(5).toInt(), 1);
  ASSERT_TRUE(items.next());
  EXPECT_TRUE(items.value(1).isNull()) << "a figure not read stays NULL, not 0";
  EXPECT_EQ(items.value(5).toInt(), 2);
  EXPECT_FALSE(items.next());
}

// The second store() brings a retest with the same id, another verdict and fewer figures, so
// whatever stays from the first one shows up in the counts.
TEST_P(ResultsStoreTest, ARepeatedRecordReplacesItsRowAndItsFigures) {
  RecordSpec first{"r-1"};
  first.verdict = "FAIL";
  first.failing_key = "rf_tx";
  first.txpwr = {14.0, 17.0};
  RecordSpec again = first;
  again.verdict = "PASS";
  again.failing_key.reset();
  again.txpwr = {18.0};
  auto store = open();
  store->store({results::record_row(make_record(first)), results::record_row(make_record(RecordSpec{"r-2"}))});
  // The same id comes twice in one call and the later entry has to win. A single PostgreSQL INSERT
  // with ON CONFLICT DO UPDATE fails when it meets one row twice, so turning a batch into one
  // statement needs care here.
  store->store({results::record_row(make_record(first)), results::record_row(make_record(again))});

  EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM records"), 2);
  EXPECT_EQ(count(*store,
                  "SELECT COUNT(*) FROM records WHERE record_id = 'r-1' AND verdict = 'PASS'"
                  " AND failing_key IS NULL"),
            1);
  // The first version had two figures and the last has one, so the old figures have to be deleted;
  // overwriting them one by one would leave the second behind.
  EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM rf_items WHERE record_id = 'r-1'"), 1);
  EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM rf_items WHERE record_id = 'r-1' AND value = 18"), 1);
  // Ids that are not stored are left out of the answer, here r-3, and the order of asking does not
  // matter.
  EXPECT_EQ(store->stored_ids({"r-1", "r-3", "r-2"}), (std::unordered_set<std::string>{"r-1", "r-2"}));
}

TEST_P(ResultsStoreTest, MakesTheSchemaOnceAndRefusesANewerOne) {
  {
    auto store = open();
    EXPECT_EQ(store->schema_version(), results::current_schema_version());
    store->store({results::record_row(make_record(RecordSpec{"kept"}))});
  }
  {
    auto store = open();  // an existing database: nothing made twice, nothing lost
    // Opening an existing database leaves a single row in schema_version; a second one would make
    // the version read from it uncertain.
    EXPECT_EQ(store->schema_version(), results::current_schema_version());
    EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM records"), 1);
    EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM schema_version"), 1);
    // Set by hand to a version above the one this code knows, as a newer station would leave it.
    QSqlQuery newer = store->query("UPDATE schema_version SET version = 7");
    store->run(newer);
  }
  try {
    open();
    ADD_FAILURE() << "a database of a newer station was taken";
  } catch (const StoreError& error) {
    // The 5 is written out here, while the checks above ask current_schema_version(). A new schema
    // step therefore has to change this text too.
    EXPECT_NE(std::string(error.what()).find("schema version 7 is newer than this station knows (5)"),
              std::string::npos)
        << error.what();
  }
}

// Ids and file names with the characters a lookup's quoting must carry.
TEST_P(ResultsStoreTest, LooksUpKeysOfAnyCharacters) {
  auto store = open();
  // Commas, quotes, backslashes and braces are syntax in a PostgreSQL array literal, and an
  // unquoted NULL there is no text at all. The last entry is a letter outside ASCII, which takes
  // two bytes in UTF-8.
  const std::vector<std::string> odd = {"a,b", "q\"uote", "back\\slash", "{brace}", "sp ace", "NULL", "\u00e4"};
  std::vector<results::RecordRow> rows;
  for (const std::string& id : odd) {
    rows.push_back(results::record_row(make_record(RecordSpec{id})));
    rows.back().file_name = id + ".json";
  }
  store->store(rows);
  std::vector<std::string> asked = odd;
  // "a" and "b" are the halves of the stored id "a,b". Neither is stored itself, so a key cut at
  // its comma would lose "a,b" from the answer.
  asked.push_back("a");
  asked.push_back("b");
  EXPECT_EQ(store->stored_ids(asked), std::unordered_set<std::string>(odd.begin(), odd.end()));
  EXPECT_EQ(store->stored_files({"a,b.json", "{brace}.json", "b.json"}),
            (std::unordered_set<std::string>{"a,b.json", "{brace}.json"}));
  // rows follows the order of odd, so rows[1] is the record whose id holds the quote. Its text has
  // to come back just as it was stored.
  EXPECT_EQ(store->stored_json({"q\"uote"}).at("q\"uote"), rows[1].json);
}

// A database of the stations before the record files' names were kept: it
// gains the column, and its records and day counts stay.
TEST_P(ResultsStoreTest, UpgradesAnOlderStationsDatabase) {
  {
    // Starts from the current schema and takes the later steps back one by one, so a new schema
    // step needs its own undoing here before the version is set to 1.
    auto store = open();
    store->store({results::record_row(make_record(RecordSpec{"old"}))});
    // SQLite refuses to drop a column that an index uses, while PostgreSQL drops such an index
    // along with the column.
    if (GetParam() == "sqlite") store->exec("DROP INDEX records_file");
    store->exec("ALTER TABLE records DROP COLUMN file_name");
    store->exec("DROP TABLE audit");  // and its triggers: the later steps make them again
    // In PostgreSQL a trigger's function is an object of its own and outlives the table, and it
    // cannot be dropped while a trigger still uses it. So it goes after the table.
    if (GetParam() == "postgresql") store->exec("DROP FUNCTION audit_refuse()");
    for (const char* column : {"user_name", "settings_sha256", "testflow_sha256", "fac_sid"})
      store->exec(QString("ALTER TABLE records DROP COLUMN %1").arg(column));
    store->exec("DROP TABLE station_state");
    store->exec("DROP TABLE slot_state");
    if (GetParam() == "postgresql") store->exec("DROP FUNCTION line_notify()");
    for (const char* trigger : {"records_module_insert", "records_module_update", "records_module_delete"})
      store->exec(QString("DROP TRIGGER %1").arg(trigger) + (GetParam() == "postgresql" ? " ON records" : ""));
    // Possible only now that the three triggers are gone, for PostgreSQL refuses to drop a
    // function they depend on.
    if (GetParam() == "postgresql") store->exec("DROP FUNCTION records_module()");
    store->exec("DROP TABLE yield_modules");
    store->exec("DROP INDEX records_module");
    // Makes the next open() take the database for one of version 1 and run each step after it.
    store->exec("UPDATE schema_version SET version = 1");
  }
  auto store = open();
  EXPECT_EQ(store->schema_version(), results::current_schema_version());
  // The upgrade adds the columns but has no values for records stored before, so they stay NULL.
  EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM records WHERE record_id = 'old' AND user_name IS NULL"), 1);
  EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM audit"), 0);
  EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM records WHERE record_id = 'old' AND file_name IS NULL"), 1);
  EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM records WHERE record_id = 'old' AND fac_sid IS NULL"), 1);
  EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM slot_state"), 0);
  // yield_days was not dropped above, so its one count has to come through the upgrade neither
  // lost nor added a second time.
  EXPECT_EQ(count(*store, "SELECT SUM(n) FROM yield_days"), 1);
  // the modules' rows made from the records there were
  EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM yield_modules WHERE module = 'SN-old' AND tests = 1"), 1);
  results::RecordRow row = results::record_row(make_record(RecordSpec{"old"}));
  row.file_name = "PASS_old.json";
  // Notes the file name on the row already there instead of storing the record again, after which
  // stored_files() finds it by that name.
  store->name_files({row});
  EXPECT_EQ(store->stored_files({"PASS_old.json", "PASS_other.json"}),
            std::unordered_set<std::string>{"PASS_old.json"});
  EXPECT_EQ(count(*store, "SELECT SUM(n) FROM yield_days"), 1) << "naming the file changed the counts";
}

// Two stations catching up at once, each a transaction of several
// statements over the same day's counts in the other order: neither fails,
// and the counts hold every record once.
TEST_P(ResultsStoreTest, StationsStoringAtOnceShareTheDayCounts) {
  // Gives 150 rows of one slot. The ids carry the station, round and slot, as in s0r2-1-17, so no
  // two rows of the test replace each other.
  const auto rows_of_slot = [](const std::string& station, int slot) {
    std::vector<results::RecordRow> rows;
    for (int i = 0; i < 150; ++i) {
      rows.push_back(results::record_row(
          make_record(RecordSpec{station + std::to_string(slot) + "-" + std::to_string(i), "KAV200-L7", slot})));
    }
    return rows;
  };
  std::vector<std::string> errors;
  std::mutex errors_mutex;
  std::vector<std::thread> stations;
  for (int station = 0; station < 2; ++station) {
    stations.emplace_back([&, station] {
      try {
        // Each thread opens its own store, since a Qt database connection may be used only in the
        // thread that made it.
        auto store = open();
        for (int round = 0; round < 4; ++round) {
          const std::string name = "s" + std::to_string(station) + "r" + std::to_string(round) + "-";
          // Station 0 stores slot 1 and then slot 2, station 1 the other way round. Two
          // transactions that lock the same day counts in opposite orders are the classic way into
          // a deadlock, so the order must stay crossed for the test to mean anything.
          std::vector<results::RecordRow> rows = rows_of_slot(name, station == 0 ? 1 : 2);
          for (auto& row : rows_of_slot(name, station == 0 ? 2 : 1)) rows.push_back(std::move(row));
          store->store(rows);
        }
      } catch (const std::exception& error) {
        // An exception that left the thread's function would end the whole process, so its text is
        // kept under the lock and checked after the join.
        std::lock_guard lock(errors_mutex);
        errors.push_back(error.what());
      }
    });
  }
  for (auto& station : stations) station.join();
  // The message is put together only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
  auto store = open();
  // Two stations, four rounds and 150 records make 1200 for each slot; a lost update would show as
  // fewer.
  EXPECT_EQ(count(*store, "SELECT SUM(n) FROM yield_days WHERE slot = 1"), 2 * 4 * 150);
  EXPECT_EQ(count(*store, "SELECT SUM(n) FROM yield_days WHERE slot = 2"), 2 * 4 * 150);
}

INSTANTIATE_TEST_SUITE_P(Databases, ResultsStoreTest, ::testing::ValuesIn(testsupport::kDatabaseKinds));

TEST(ResultsStoreSqlite, DefaultIsAFileWithARollbackJournalBelowTheWorkingDirectory) {
  testsupport::TempDir dir;
  const auto before = std::filesystem::current_path();
  // The default path is relative, so the test moves into a directory of its own to keep the file
  // out of the real working directory. This holds for the whole process until it is set back.
  std::filesystem::current_path(dir.path());
  {
    ResultsStore store(results::parse_results_url(""));
    QSqlQuery mode = store.query("PRAGMA journal_mode");
    store.run(mode);
    ASSERT_TRUE(mode.next());
    // In "delete" mode SQLite removes the journal file at the end of a transaction, which is why
    // none is to be found beside the database after the storing below.
    EXPECT_EQ(mode.value(0).toString(), "delete");
    // Ends the query, so that no open read is left on this connection when the records are stored.
    mode.finish();
    std::vector<results::RecordRow> rows;
    for (int i = 0; i < 200; ++i)
      rows.push_back(results::record_row(make_record(RecordSpec{"r-" + std::to_string(i)})));
    store.store(rows);
    // nothing beside the file grows with the records stored, the store's connection still open
    for (const char* beside : {"results.db-wal", "results.db-shm", "results.db-journal"})
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "results" / beside)) << beside;
  }
  // Comes after the store is closed and before the temporary directory is removed, so the process
  // is not left in a directory that no longer exists.
  std::filesystem::current_path(before);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "results" / "results.db"));
}

TEST(ResultsStorePostgres, AServerThatIsNotThereIsAClearError) {
  try {
    // Port 1 on the local machine, where no database server is expected to listen; the constructor
    // connects at once, so it is the one to throw.
    ResultsStore store(results::parse_results_url("postgresql://postgres@127.0.0.1:1/none"));
    ADD_FAILURE() << "connected to nothing";
  } catch (const StoreError& error) {
    // The message has to begin its reason with the full URL, so that a reader sees which database
    // was tried.
    EXPECT_NE(std::string(error.what()).find("postgresql://postgres@127.0.0.1:1/none: cannot connect"),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
