/*
 * Checks audit events on their way through the log files into the audit table, and what the table
 * then lets happen to them. A trail is fed by record() or by lines already lying in its log
 * folder; wait_stored() is the point after which the rows must exist, and a store opened apart
 * from the trail reads them back. The parameterised cases share a fixture that makes a database
 * for each case, while the outage case builds its own because it stops and starts the server.
 */
#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QVariant>

#include <memory>
#include <mutex>

#include "access/audit_log.h"
#include "access/audit_rows.h"
#include "access/audit_trail.h"
#include "audit_events.h"
#include "results/results_store.h"
#include "support/test_records.h"

namespace {

using access_control::AuditEvent;
using access_control::AuditTrail;
using results::ResultsStore;

constexpr auto kStoreWait = std::chrono::seconds(30);

// Days count from 1, so december(1) adds nothing and december(16) lies 15 * 86400 = 1296000
// seconds after it.
std::chrono::system_clock::time_point december(int day) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1796083200 + (day - 1) * 86400));
}

// The same cases on SQLite and on a PostgreSQL server.
class AuditRowsTest : public ::testing::TestWithParam<std::string> {
 protected:
  // A skip returns before db_ is made; googletest then leaves out the test body, so the helpers
  // below never meet a null db_.
  void SetUp() override {
    const std::string why = testsupport::skip_reason(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    db_ = std::make_unique<testsupport::TestDatabase>(GetParam());
  }
  // Trails and a bare AuditLog must use this same folder: that is how a trail finds lines written
  // before it started.
  std::string log_dir() const { return (db_->dir().path() / "audit").string(); }
  AuditTrail::Options options() const {
    AuditTrail::Options options;
    options.url = db_->url();
    options.log_dir = log_dir();
    options.fac_sid = "L3-07";
    options.host = "station7";
    options.first_retry = std::chrono::milliseconds(20);
    return options;
  }
  std::unique_ptr<ResultsStore> open() const {
    return std::make_unique<ResultsStore>(results::parse_results_url(db_->url()));
  }
  // Gives -1 when no row comes back, which can't equal the size of an event list.
  static long long count(ResultsStore& store) {
    QSqlQuery found = store.query("SELECT COUNT(*) FROM audit");
    store.run(found);
    return found.next() ? found.value(0).toLongLong() : -1;
  }

  std::unique_ptr<testsupport::TestDatabase> db_;
};

TEST_P(AuditRowsTest, EachActionIsOneRowWithItsValuesBeforeAndAfter) {
  std::vector<AuditEvent> events = accesstest::one_event_each(december(16));
  {
    AuditTrail trail(options());
    for (const AuditEvent& event : events) trail.record(event);
    ASSERT_TRUE(trail.wait_stored(kStoreWait));
  }
  // The trail fills in the station from its options, so the expected events get the same two
  // values before the comparison.
  for (AuditEvent& event : events) {
    event.fac_sid = "L3-07";
    event.host = "station7";
  }
  auto store = open();
  EXPECT_EQ(access_control::query_audit_events(*store), events);
  EXPECT_EQ(count(*store), static_cast<long long>(events.size()));
  // a since in another offset than the events' own
  const auto since = access_control::event_time_ms(events[4]);
  // The bound is inclusive: the event at index 4, whose own time is the bound, is expected first.
  EXPECT_EQ(access_control::query_audit_events(*store, since),
            std::vector<AuditEvent>(events.begin() + 4, events.end()));
}

TEST_P(AuditRowsTest, TheDatabaseItselfRefusesToChangeOrDeleteARow) {
  {
    auto store = open();
    access_control::insert_audit_events(*store, accesstest::one_event_each(december(16)));
  }
  auto store = open();
  const std::vector<AuditEvent> stored = access_control::query_audit_events(*store);
  // Setting object to itself changes no value and must be refused all the same.
  std::vector<QString> refused = {"UPDATE audit SET user_name = 'mallory'", "UPDATE audit SET object = object",
                                  "DELETE FROM audit WHERE action = 'login'", "DELETE FROM audit"};
  // SQLite has no TRUNCATE statement, so only the server is asked.
  if (GetParam() == "postgresql") refused.push_back("TRUNCATE audit");
  for (const QString& sql : refused) {
    EXPECT_THROW(store->exec(sql), results::StoreError) << sql.toStdString();
  }
  EXPECT_EQ(access_control::query_audit_events(*store), stored);
  // inserting is what stays allowed, and an event stored again changes nothing
  access_control::insert_audit_events(*store, {stored[0]});
  EXPECT_EQ(count(*store), static_cast<long long>(stored.size()));
}

TEST_P(AuditRowsTest, AStartStoresTheLogFilesEventsTheDatabaseLacksOnce) {
  // an earlier run's lines, written while the database was away
  std::vector<AuditEvent> events = accesstest::one_event_each(december(14));
  const std::vector<AuditEvent> next_day = accesstest::one_event_each(december(15));
  events.insert(events.end(), next_day.begin(), next_day.end());
  access_control::AuditLog log(log_dir());
  for (const AuditEvent& event : events) log.append(event);
  {
    auto store = open();  // some got in before the outage
    // Two rows are there before the trail starts, so it has to fill the gaps around them rather
    // than append after the newest row.
    access_control::insert_audit_events(*store, {events[0], events[11]});
  }
  {
    AuditTrail trail(options());
    ASSERT_TRUE(trail.wait_stored(kStoreWait));
    // The count covers every event of the log files, the two inserted beforehand included.
    EXPECT_EQ(trail.stored_count(), events.size());
  }
  auto store = open();
  EXPECT_EQ(access_control::query_audit_events(*store), events);
  {
    AuditTrail again(options());  // another start: nothing twice
    AuditEvent logout = access_control::new_audit_event(access_control::AuditAction::logout, "anna", december(17));
    // The new event gives wait_stored() something to wait for; the total may then grow by exactly
    // one although the old lines are still in the folder.
    again.record(logout);
    ASSERT_TRUE(again.wait_stored(kStoreWait));
  }
  EXPECT_EQ(count(*store), static_cast<long long>(events.size() + 1));
}

INSTANTIATE_TEST_SUITE_P(Databases, AuditRowsTest, ::testing::ValuesIn(testsupport::kDatabaseKinds));

}  // namespace

// A server that goes away and comes back: the events of the outage reach it
// from the log files, each once, and the trail says when the link changed.
TEST(AuditRowsOutage, EventsRecordedWhileTheServerIsDownAreStoredWhenItIsBack) {
  const std::string why = testsupport::skip_reason("postgresql");
  if (!why.empty()) GTEST_SKIP() << why;
  testsupport::TestDatabase db("postgresql");
  // The mutex and links stand before the trail, so they outlive it: its listener holds references
  // to both.
  std::mutex mutex;  // guards links
  std::vector<bool> links;
  AuditTrail::Options options;
  options.url = db.url();
  options.log_dir = (db.dir().path() / "audit").string();
  options.fac_sid = "L3-07";
  options.host = "station7";
  options.first_retry = std::chrono::milliseconds(20);
  options.max_retry = std::chrono::milliseconds(200);
  options.on_link = [&](bool up, const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    links.push_back(up);
  };
  const std::vector<AuditEvent> events = accesstest::one_event_each(december(16));
  AuditTrail trail(options);
  trail.record(events[0]);
  // Waiting here makes the first link report a true one, before the server goes down.
  ASSERT_TRUE(trail.wait_stored(kStoreWait));
  db.server()->stop();
  for (std::size_t i = 1; i < events.size(); ++i) trail.record(events[i]);  // each returns: the line is the source
  // Proves that the outage is real: with the server stopped the events must still be waiting after
  // 300 ms.
  EXPECT_FALSE(trail.wait_stored(std::chrono::milliseconds(300)));
  db.server()->start();
  ASSERT_TRUE(trail.wait_stored(kStoreWait));
  // Stopped before the links are compared, so no later report can change the list.
  trail.stop();

  ResultsStore store(results::parse_results_url(db.url()));
  const std::vector<AuditEvent> stored = access_control::query_audit_events(store);
  // Must end the test on a mismatch, since the loop below indexes stored by the events' positions.
  ASSERT_EQ(stored.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(stored[i].id, events[i].id);
  std::lock_guard<std::mutex> lock(mutex);
  // One entry for each change: failed retries during the outage must not add further false
  // entries.
  EXPECT_EQ(links, (std::vector<bool>{true, false, true}));
}
