// The station's and its slots' live rows on a real PostgreSQL server: what
// is written, that only changes are, each announced once on kav_line, and
// that a database away or locked holds up no caller.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "results/live_state_writer.h"
#include "results/results_store.h"
#include "support/pg_server.h"
#include "support/test_records.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using results::LiveStateWriter;
using results::ResultsStore;

// A LISTEN on kav_line, as the line view holds one: each notification's
// payload by table.
class LineListener {
 public:
  // The connection name is fixed, so only one LineListener may live at a time. PostgreSQL delivers
  // to a LISTEN only what is committed after it, so the tests build the listener once the writer's
  // start rows are written, and those rows stay out of the counts.
  explicit LineListener(const std::string& url) {
    const results::ResultsUrl parsed = results::parse_results_url(url);
    db_ = QSqlDatabase::addDatabase("QPSQL", name_);
    db_.setHostName(QString::fromStdString(parsed.host));
    db_.setPort(parsed.port);
    db_.setDatabaseName(QString::fromStdString(parsed.database));
    db_.setUserName(QString::fromStdString(parsed.user));
    // EXPECT and not ASSERT: gtest's ASSERT returns from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(db_.open()) << db_.lastError().text().toStdString();
    EXPECT_TRUE(db_.driver()->subscribeToNotification("kav_line"));
    // The handler runs inside processEvents(), which take() calls on the test's own thread, so
    // counts_ needs no lock.
    QObject::connect(
        db_.driver(),
        QOverload<const QString&, QSqlDriver::NotificationSource, const QVariant&>::of(&QSqlDriver::notification),
        [this](const QString&, QSqlDriver::NotificationSource, const QVariant& payload) {
          const auto json = nlohmann::json::parse(payload.toString().toStdString());
          ++counts_[json.at("table").get<std::string>()];
        });
  }
  ~LineListener() {
    db_.close();
    // Qt wants no QSqlDatabase object left on a connection when it is removed, so the member is
    // emptied first.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
  }
  // Takes in what has arrived for `how_long`.
  void take(std::chrono::milliseconds how_long) {
    // Runs for the full time even when the expected notifications are already in, since a surplus
    // one would show only by waiting on.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < how_long.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // A table that was never announced counts as 0.
  int count(const std::string& table) const {
    const auto found = counts_.find(table);
    return found == counts_.end() ? 0 : found->second;
  }

 private:
  QString name_ = "line_listener";
  QSqlDatabase db_;
  std::map<std::string, int> counts_;
};

// QVariant keeps a NULL column apart from an empty text. A slot without a row gives an empty
// state, which none of the tests expects.
struct SlotRow {
  std::string state;
  QVariant mac, serial_number, step;
  long long since_ms = 0;
};

class LiveStateWriterTest : public ::testing::Test {
 protected:
  // A skip here leaves db_ and store_ null; gtest then does not run the test body.
  void SetUp() override {
    const std::string why = testsupport::skip_reason("postgresql");
    if (!why.empty()) GTEST_SKIP() << why;
    db_ = std::make_unique<testsupport::TestDatabase>("postgresql");
    reopen();  // the schema is there before anyone listens
  }
  void reopen() {
    // The old store goes first, so the two connections never exist side by side.
    store_.reset();
    store_ = std::make_unique<ResultsStore>(results::parse_results_url(db_->url()));
  }
  LiveStateWriter::Options options() const {
    LiveStateWriter::Options options;
    options.url = db_->url();
    options.station = {.fac_sid = "F7",
                       .host = "line-pc-3",
                       .tool_version = "customer_test_tool_v1.0.3",
                       .part_number = "KAV200-L7A",
                       .chip_family = "KAV200-L7",
                       .started_ms = 1'766'000'000'000,
                       .faults = {}};
    // At an hour no beat falls within a test, so the counts of station_state notifications are
    // exact.
    options.heartbeat = 1h;  // a test that wants it sets it shorter
    // Short retry delays let the write after a lock or an outage arrive well within the tests'
    // waits.
    options.first_retry = 100ms;
    options.max_retry = 300ms;
    return options;
  }
  // The result stands before its first row: callers need next() before value().
  QSqlQuery select(const QString& sql) {
    QSqlQuery found = store_->query(sql);
    store_->run(found);
    return found;
  }
  // Looks the row up by the site and host that options() gives; change them in both places
  // together.
  SlotRow slot_row(int slot) {
    QSqlQuery found = select(
        QString("SELECT state, mac, serial_number, step, since_ms FROM slot_state WHERE fac_sid = 'F7' AND host = "
                "'line-pc-3' AND slot = %1")
            .arg(slot));
    if (!found.next()) return {};
    return {found.value(0).toString().toStdString(), found.value(1), found.value(2), found.value(3),
            found.value(4).toLongLong()};
  }
  long long heartbeat_ms() {
    QSqlQuery found = select("SELECT heartbeat_ms FROM station_state");
    return found.next() ? found.value(0).toLongLong() : -1;
  }
  // An empty text means no station row, as distinct from "[]", a row without faults.
  std::string faults() {
    QSqlQuery found = select("SELECT faults FROM station_state");
    return found.next() ? found.value(0).toString().toStdString() : "";
  }

  // Declared before store_ so that it is destroyed after it: the store's connection closes before
  // its database goes.
  std::unique_ptr<testsupport::TestDatabase> db_;
  std::unique_ptr<ResultsStore> store_;
};

TEST_F(LiveStateWriterTest, WritesTheStationAndItsSlotsAtTheStart) {
  LiveStateWriter writer(options());
  ASSERT_TRUE(writer.wait_written(testsupport::within(10s)));
  QSqlQuery station = select(
      "SELECT fac_sid, host, tool_version, part_number, chip_family, started_ms, heartbeat_ms, faults FROM "
      "station_state");
  ASSERT_TRUE(station.next());
  EXPECT_EQ(station.value(0).toString(), "F7");
  EXPECT_EQ(station.value(1).toString(), "line-pc-3");
  EXPECT_EQ(station.value(2).toString(), "customer_test_tool_v1.0.3");
  EXPECT_EQ(station.value(3).toString(), "KAV200-L7A");
  EXPECT_EQ(station.value(4).toString(), "KAV200-L7");
  EXPECT_EQ(station.value(5).toLongLong(), 1'766'000'000'000);
  // The heartbeat is a current time and not one given in the options, so only a lower bound is
  // checked, with a minute's slack.
  EXPECT_GE(station.value(6).toLongLong(), results::epoch_ms() - 60'000);
  EXPECT_EQ(station.value(7).toString(), "[]");
  EXPECT_FALSE(station.next());
  // The options name no slots, yet rows for slots 1 to 4 are expected from the start.
  for (int n = 1; n <= 4; ++n) {
    const SlotRow row = slot_row(n);
    EXPECT_EQ(row.state, "IDLE") << n;
    EXPECT_TRUE(row.mac.isNull() && row.serial_number.isNull() && row.step.isNull()) << n;
    // A slot that has done nothing is idle since the station's start, not since the row was
    // written.
    EXPECT_EQ(row.since_ms, 1'766'000'000'000) << n;
  }
}

// A module through its states: each change one write and one notification,
// a repeat none; the step only while testing, the module until IDLE.
TEST_F(LiveStateWriterTest, WritesOnlyChangesEachAnnouncedOnce) {
  LiveStateWriter writer(options());
  ASSERT_TRUE(writer.wait_written(testsupport::within(10s)));
  LineListener listener(db_->url());
  // A failed ASSERT in a lambda leaves only the lambda: the test is marked failed but goes on with
  // the lines below.
  const auto written = [&] { ASSERT_TRUE(writer.wait_written(testsupport::within(10s))); };

  writer.set_step(2, "SYNC");  // begun before the window shows SYNC: shown with it
  writer.set_state(2, "SYNC");
  written();
  // The step set while the slot was still IDLE makes no write of its own; it arrives with the
  // state, and the two are the first of the six notifications counted at the end.
  const SlotRow syncing = slot_row(2);
  EXPECT_EQ(syncing.state, "SYNC");
  EXPECT_EQ(syncing.step.toString(), "SYNC");
  EXPECT_GE(syncing.since_ms, results::epoch_ms() - 60'000);

  // The serial number is handed over as JSON text, quotes included, the MAC as plain text. Each
  // change from here is waited for before the next, because changes made close together may end in
  // a single write and upset the count.
  writer.set_module(2, "240AC4020001", R"("SN-0042")");
  written();
  writer.set_step(2, "LOAD RAM FIELDS:");
  written();
  writer.set_state(2, "Loading");
  written();
  const SlotRow loading = slot_row(2);
  EXPECT_EQ(loading.mac.toString(), "240AC4020001");
  EXPECT_EQ(loading.serial_number.toString(), R"("SN-0042")");
  EXPECT_EQ(loading.step.toString(), "LOAD RAM FIELDS:");

  // repeats of what is there: no write
  writer.set_state(2, "Loading");
  writer.set_step(2, "LOAD RAM FIELDS:");
  writer.set_module(2, "240AC4020001", R"("SN-0042")");
  // Part and faults repeat what the station row has held since the start, so its count below stays
  // 0.
  writer.set_part("KAV200-L7A", "KAV200-L7");
  writer.set_faults({});
  written();

  writer.set_state(2, "PASS");
  written();
  const SlotRow passed = slot_row(2);
  EXPECT_EQ(passed.state, "PASS");
  EXPECT_TRUE(passed.step.isNull());
  EXPECT_EQ(passed.mac.toString(), "240AC4020001");
  writer.set_step(2, "RF TEST FIELDS:");  // late: the test has ended
  written();
  EXPECT_TRUE(slot_row(2).step.isNull());

  writer.set_state(2, "IDLE");
  written();
  const SlotRow idle = slot_row(2);
  EXPECT_TRUE(idle.mac.isNull() && idle.serial_number.isNull() && idle.step.isNull());

  // The notifications since the listener was built are taken in only now. The half second also
  // gives an unwanted extra one time to arrive.
  listener.take(500ms);
  EXPECT_EQ(listener.count("slot_state"), 6);  // SYNC, module, step, Loading, PASS, IDLE
  EXPECT_EQ(listener.count("station_state"), 0);
  EXPECT_EQ(slot_row(1).state, "IDLE");
}

TEST_F(LiveStateWriterTest, FaultsAndPartAreTheStationRowsChanges) {
  LiveStateWriter writer(options());
  ASSERT_TRUE(writer.wait_written(testsupport::within(10s)));
  LineListener listener(db_->url());
  // The second text holds quotes, so the row is valid JSON only if they are escaped on the way.
  writer.set_faults({{"PORT_DUT2", "DUT2: PORT1 rfc2217://127.0.0.1:1 cannot be opened: refused"},
                     {"CFX_BROKER", "CFX broker unreachable: \"quoted\""}});
  ASSERT_TRUE(writer.wait_written(testsupport::within(10s)));
  // Compared as parsed JSON, so spacing and the order of keys within a fault do not matter; the
  // order of the faults does.
  EXPECT_EQ(nlohmann::json::parse(faults()),
            nlohmann::json::parse(R"([{"code": "PORT_DUT2", "text": "DUT2: PORT1 rfc2217://127.0.0.1:1 cannot be )"
                                  R"(opened: refused"}, {"code": "CFX_BROKER", "text": "CFX broker unreachable: )"
                                  R"(\"quoted\""}])"));
  writer.set_part("KAV100-A", "KAV100");
  ASSERT_TRUE(writer.wait_written(testsupport::within(10s)));
  QSqlQuery part = select("SELECT part_number, chip_family FROM station_state");
  ASSERT_TRUE(part.next());
  EXPECT_EQ(part.value(0).toString(), "KAV100-A");
  EXPECT_EQ(part.value(1).toString(), "KAV100");
  writer.set_faults({});
  ASSERT_TRUE(writer.wait_written(testsupport::within(10s)));
  EXPECT_EQ(faults(), "[]");
  listener.take(500ms);
  // Faults set, part changed, faults cleared: three writes, each waited for, and none of them
  // touches a slot's row.
  EXPECT_EQ(listener.count("station_state"), 3);
  EXPECT_EQ(listener.count("slot_state"), 0);
}

TEST_F(LiveStateWriterTest, TheHeartbeatMovesWithNothingElseChanging) {
  LiveStateWriter::Options beating = options();
  beating.heartbeat = 200ms;
  LiveStateWriter writer(beating);
  ASSERT_TRUE(writer.wait_written(testsupport::within(10s)));
  LineListener listener(db_->url());
  const long long first = heartbeat_ms();
  // 1100 ms has room for five beats of 200 ms; asking for only three leaves a slow machine some
  // slack.
  listener.take(1100ms);
  EXPECT_GT(heartbeat_ms(), first);
  EXPECT_GE(listener.count("station_state"), 3);
  EXPECT_EQ(listener.count("slot_state"), 0);
}

// A table another connection has locked: the writer waits, its callers do
// not, and the state as it is when the lock goes is written.
TEST_F(LiveStateWriterTest, ALockedTableHoldsUpNoCaller) {
  LiveStateWriter writer(options());
  ASSERT_TRUE(writer.wait_written(testsupport::within(10s)));
  // The lock belongs to this transaction on the store's own connection, so it lasts until the
  // COMMIT below.
  store_->exec("BEGIN");
  store_->exec("LOCK TABLE slot_state IN EXCLUSIVE MODE");  // others may read, not write
  // If set_state() waited for the database, the test would hang here: the COMMIT that frees the
  // table comes later on this same thread.
  for (const char* word : {"SYNC", "Loading", "RUN", "FAIL"}) writer.set_state(3, word);
  EXPECT_FALSE(writer.wait_written(1500ms));  // past its statement time-out: retrying
  // Still the row from the start; EXCLUSIVE mode lets plain reads through.
  EXPECT_EQ(slot_row(3).state, "IDLE");
  store_->exec("COMMIT");
  ASSERT_TRUE(writer.wait_written(testsupport::within(10s)));
  // Of the four states only the last must arrive; those between may never reach the table.
  EXPECT_EQ(slot_row(3).state, "FAIL");
}

TEST_F(LiveStateWriterTest, AStopIsNotHeldByABlockedStatement) {
  auto writer = std::make_unique<LiveStateWriter>(options());
  ASSERT_TRUE(writer->wait_written(testsupport::within(10s)));
  store_->exec("BEGIN");
  // This mode shuts out reads as well, so any statement of the writer on the table blocks,
  // whatever its kind.
  store_->exec("LOCK TABLE slot_state IN ACCESS EXCLUSIVE MODE");
  writer->set_state(1, "SYNC");
  std::this_thread::sleep_for(100ms);  // into its statement
  const auto before = std::chrono::steady_clock::now();
  writer->stop();
  // The lock is still held at this point, so stop() cannot have returned because the statement
  // went through.
  EXPECT_LT(std::chrono::steady_clock::now() - before, testsupport::within(1500ms));
  // Destroyed before the COMMIT, so the destructor too must get by while the table is locked.
  writer.reset();
  store_->exec("COMMIT");
}

// The server away and back: the state as it is then arrives, not its
// history.
TEST_F(LiveStateWriterTest, AfterAnOutageTheCurrentStateIsWritten) {
  LiveStateWriter::Options linked = options();
  // The code of the fault that reports this very database as unreachable. A row that gets written
  // disproves it, so the writer is expected to leave it out of the faults.
  linked.link_fault = "RESULTS_DB";
  LiveStateWriter writer(linked);
  ASSERT_TRUE(writer.wait_written(testsupport::within(10s)));
  // every row change logged beside the announcing trigger: a listener cannot
  // be there when the server comes back before the writer is
  store_->exec("CREATE TABLE row_changes (tab TEXT)");
  // PostgreSQL ignores the return value of an AFTER row trigger, so NULL does not drop the change.
  store_->exec(
      "CREATE FUNCTION log_change() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " INSERT INTO row_changes VALUES (TG_TABLE_NAME); RETURN NULL; END $$");
  // The triggers come after the start rows are written, so the log begins empty and holds only
  // what follows.
  for (const char* table : {"station_state", "slot_state"}) {
    store_->exec(QString("CREATE TRIGGER %1_logged AFTER INSERT OR UPDATE ON %1 FOR EACH ROW EXECUTE FUNCTION "
                         "log_change()")
                     .arg(table));
  }
  // The store's connection would not outlive the server; reopen() makes a new one after the
  // restart.
  store_.reset();
  db_->server()->stop();
  for (const char* word : {"SYNC", "Loading", "RUN", "PASS"}) writer.set_state(4, word);
  writer.set_module(4, "240AC4040001", std::nullopt);
  writer.set_faults({{"RESULTS_DB", "Results database unreachable: down"}, {"PORT_DUT1", "DUT1: gone"}});
  // Confirms that nothing got through while the server was down, so what is logged later was
  // written after its return.
  EXPECT_FALSE(writer.wait_written(500ms));

  db_->server()->start();
  ASSERT_TRUE(writer.wait_written(testsupport::within(15s)));
  reopen();
  const SlotRow row = slot_row(4);
  EXPECT_EQ(row.state, "PASS");
  EXPECT_EQ(row.mac.toString(), "240AC4040001");
  // the database's own fault is gone once a row is written
  EXPECT_EQ(faults(), R"([{"code":"PORT_DUT1","text":"DUT1: gone"}])");
  // Four states and a module for slot 4 come out as one slot_state change, and the two faults as
  // one station_state change. A table without changes would be absent from the map and fail the
  // comparison as well.
  QSqlQuery changes = select("SELECT tab, COUNT(*) FROM row_changes GROUP BY tab ORDER BY tab");
  std::map<std::string, int> counts;
  while (changes.next()) counts[changes.value(0).toString().toStdString()] = changes.value(1).toInt();
  // the other slots hold what they held
  EXPECT_EQ(counts, (std::map<std::string, int>{{"slot_state", 1}, {"station_state", 1}}));
}

// On SQLite nothing is written: the tables stay empty.
TEST(LiveStateWriterSqlite, WritesNothing) {
  // The inner block ends the writer before the tables are counted, so a late write could not slip
  // past the check.
  testsupport::TestDatabase db("sqlite");
  {
    LiveStateWriter::Options options;
    options.url = db.url();
    options.station.host = "line-pc-3";
    LiveStateWriter writer(options);
    EXPECT_FALSE(writer.active());
    writer.set_state(1, "SYNC");
    writer.set_faults({{"PORT_DUT1", "DUT1: gone"}});
    // With nothing ever written the wait ends in false, where PostgreSQL's tests get true.
    EXPECT_FALSE(writer.wait_written(100ms));
  }
  ResultsStore store(results::parse_results_url(db.url()));
  for (const char* table : {"station_state", "slot_state"}) EXPECT_EQ(testsupport::row_count(store, table), 0) << table;
}

}  // namespace
