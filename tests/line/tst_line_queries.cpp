/*
 * Checks the line's read-only queries against one small hand-counted set of test records in a real
 * PostgreSQL database, so the expected numbers can be worked out on paper. The fixture writes the
 * records into a fresh database before it opens the connection under test, and skips where no
 * server is available. The queries answer in JSON, which the tests pick apart by family, station,
 * hour or figure. Changing a record's time, verdict, station or power figure shifts the
 * expectations of several tests at once.
 */
#include <gtest/gtest.h>

#include <QSqlQuery>

#include "line/line_db.h"
#include "line/line_params.h"
#include "line/rf_query.h"
#include "line/stations.h"
#include "line/yield_query.h"
#include "line_fixture.h"
#include "results/yield.h"

namespace {

using linetest::LineRecord;
using testsupport::RecordSpec;
using Json = nlohmann::ordered_json;

// Local time at UTC+1, so the local day starts at 23:00 UTC of the day before. 00:30:00 is 23:30
// UTC on 15 December, which matters wherever counts are kept by UTC day.
std::int64_t at(const char* time) {
  return *results::parse_since(std::string("2026-12-16T") + time + "+01:00");
}

LineRecord record(const char* id, const char* time, const char* fac_sid, const char* host, int slot,
                  const char* verdict, int rf_passes, const char* mac, std::optional<std::string> failing = {},
                  std::optional<std::string> error = {}, const char* family = "KAV200-L7") {
  LineRecord r;
  r.spec = RecordSpec(id, family, slot, verdict, rf_passes, "", std::move(failing), std::move(error));
  r.fac_sid = fac_sid;
  r.host = host;
  r.mac = mac;
  r.start_ms = at(time);
  return r;
}

// Two stations' morning, hand-counted below. M1 fails at L1 first and
// passes at L2 later; SN-7 is one module by its serial number whatever its
// MAC; an empty serial number is none.
std::vector<LineRecord> morning() {
  // If r0 slipped into the range, M1's first test would be a PASS, and the module yield would
  // become 2 of 4 instead of 1 of 4.
  std::vector<LineRecord> r;
  r.push_back(record("r0", "00:00:00", "L1", "st-a", 1, "PASS", 1, "M1"));  // the day before: never counted
  r.back().start_ms = at("00:00:00") - 3600000;
  r.push_back(record("r1", "00:30:00", "L1", "st-a", 1, "FAIL", 2, "M1", "rf_tx"));
  r.back().spec.txpwr = {std::nullopt};
  r.push_back(record("r2", "08:10:00", "L2", "st-b", 2, "PASS", 1, "M1"));
  r.back().spec.txpwr = {16.0};
  r.push_back(record("r3", "08:20:00", "L1", "st-a", 2, "PASS", 2, "M2"));
  // Two figures from one record: 14.0 from the first RF pass and 17.0 from the retry. Both count
  // as separate figures in the statistics.
  r.back().spec.txpwr = {14.0, 17.0};
  r.push_back(record("r4", "09:05:00", "L2", "st-b", 1, "ERROR", 0, "M3", std::nullopt, "sync"));
  r.back().serial_number = "SN-7";
  r.push_back(record("r5", "09:40:00", "L2", "st-b", 1, "PASS", 1, "M9"));
  r.back().serial_number = "SN-7";
  r.back().spec.txpwr = {18.0};
  r.push_back(record("r6", "10:00:00", "L1", "st-a", 3, "FAIL", 1, "M4", "gpio", std::nullopt, "KAV110"));
  r.back().serial_number = "";  // as a station writes "no serial number"
  r.push_back(record("r7", "10:30:00", "L1", "st-a", 1, "FAIL", 1, "M5", "rf_tx"));
  r.back().serial_number = "";
  r.back().spec.txpwr = {21.0};
  return r;
}

class LineQueries : public testing::Test {
 protected:
  // The records go in first, then the connection under test is opened. A skip here also keeps the
  // test body from running, so the bodies may use db_ without checking it.
  void SetUp() override {
    if (const std::string why = testsupport::PgServer::missing(); !why.empty()) GTEST_SKIP() << why;
    database_ = std::make_unique<linetest::LineDatabase>();
    database_->put_records(morning());
    db_ = std::make_unique<line::LineDb>(results::parse_results_url(database_->url()));
  }

  line::Query query(const std::string& family = "", const std::string& item = "") const {
    return line::Query{at("00:00:00"), at("12:00:00"), family, item};
  }

  // Declared before db_, so it is destroyed after it: the connection closes before its database
  // goes away.
  std::unique_ptr<linetest::LineDatabase> database_;
  std::unique_ptr<line::LineDb> db_;
};

// Returns a pointer into the answer, or nullptr if the family is absent. The answer must outlive
// the pointer.
const Json* family_of(const Json& answer, const std::string& family) {
  for (const Json& f : answer["families"]) {
    if (f["family"] == family) return &f;
  }
  return nullptr;
}

TEST_F(LineQueries, YieldCountsTestsAndModulesOfTheRangeOnly) {
  const Json answer = line::yield_json(*db_, query());
  ASSERT_EQ(answer["families"].size(), 2u);
  const Json& l7 = *family_of(answer, "KAV200-L7");
  // r1 to r5 and r7; r6 belongs to KAV110. The passes are r2, r3 and r5.
  EXPECT_EQ(l7["tested"], 6);
  EXPECT_EQ(l7["passed"], 3);
  EXPECT_EQ(l7["first_pass"], 2);  // r3 passed in the RF retry
  // M1 (first FAIL), M2 (PASS), SN-7 (first ERROR), M5 (FAIL)
  EXPECT_EQ(l7["modules"], 4);
  // This is M2, whose first test r3 passed. The RF retry costs r3 its place in first_pass, but not
  // its module's place here.
  EXPECT_EQ(l7["modules_first_passed"], 1);
  EXPECT_DOUBLE_EQ(l7["module_first_pass_yield"].get<double>(), 0.25);
  // One entry per started hour from 00 to 12, the last beginning just where the range ends. The
  // index is therefore the local hour.
  ASSERT_EQ(l7["hours"].size(), 13u);
  const auto hour = [&](int h) { return std::pair(l7["hours"][h]["tested"], l7["hours"][h]["passed"]); };
  EXPECT_EQ(hour(0), std::pair(Json(1), Json(0)));  // before the first whole UTC day: from the records
  EXPECT_EQ(hour(8), std::pair(Json(2), Json(2)));
  EXPECT_EQ(hour(9), std::pair(Json(2), Json(1)));
  EXPECT_EQ(hour(10), std::pair(Json(1), Json(0)));
  EXPECT_EQ(l7["hours"][8]["hour"], linetest::iso(at("08:00:00")));
  EXPECT_EQ(family_of(answer, "KAV110")->at("tested"), 1);

  const Json kav110 = line::yield_json(*db_, query("KAV110"));
  ASSERT_EQ(kav110["families"].size(), 1u);
  EXPECT_EQ(kav110["families"][0]["passed"], 0);
}

TEST_F(LineQueries, ALongRangeReadsTheDayCountsWithoutPerModuleFigures) {
  line::Query month = query();
  // The LL keeps the product in 64 bits: 30 days are 2,592,000,000 ms, more than a 32-bit int
  // holds.
  month.now_ms = at("00:00:00") + 30LL * 86400000;
  // Copied, not referenced: the answer is a temporary that is gone after this statement.
  const Json l7 = *family_of(line::yield_json(*db_, month), "KAV200-L7");
  // Still exact at the range's edge: r1 at 23:30 UTC is in and r0 at 22:00 UTC is out, though both
  // fall on the same UTC day. Taking that day's whole count would give 7.
  EXPECT_EQ(l7["tested"], 6);
  EXPECT_TRUE(l7["hours"].is_null());
  EXPECT_TRUE(l7["module_first_pass_yield"].is_null());
}

TEST_F(LineQueries, ParetoRanksFailingStepsByFamily) {
  const Json answer = line::pareto_json(*db_, query());
  const Json& l7 = *family_of(answer, "KAV200-L7");
  // r1 and r7 failed at rf_tx. r4 is an ERROR without a failing step and is ranked under its
  // error, "sync". The cumulative share therefore runs 2/3, then 3/3.
  EXPECT_EQ(l7["failed"], 3);
  ASSERT_EQ(l7["steps"].size(), 2u);
  EXPECT_EQ(l7["steps"][0]["key"], "rf_tx");
  EXPECT_EQ(l7["steps"][0]["count"], 2);
  EXPECT_NEAR(l7["steps"][0]["cumulative"].get<double>(), 2.0 / 3, 1e-12);
  EXPECT_EQ(l7["steps"][1]["key"], "sync");
  EXPECT_DOUBLE_EQ(l7["steps"][1]["cumulative"].get<double>(), 1.0);
  EXPECT_EQ(family_of(answer, "KAV110")->at("steps")[0]["key"], "gpio");
}

TEST_F(LineQueries, RfFiguresWithCpkOverAllAndByStation) {
  const Json rf = line::rf_json(*db_, query("KAV200-L7", "txpwr"));
  EXPECT_EQ(rf["low"], 15.0);
  EXPECT_EQ(rf["high"], 20.0);
  EXPECT_EQ(rf["count"], 5);  // r1's missing figure is no figure
  // 16, 14, 17, 18 and 21 add up to 86, and 86 / 5 = 17.2. The squared deviations add up to 26.8;
  // sigma divides by n - 1, so it is the root of 26.8 / 4 = 6.7.
  EXPECT_NEAR(rf["mean"].get<double>(), 17.2, 1e-9);
  EXPECT_NEAR(rf["sigma"].get<double>(), 2.588436, 1e-6);
  // Cpk takes the nearer limit: 17.2 - 15 = 2.2 against 20 - 17.2 = 2.8.
  EXPECT_NEAR(rf["cpk"].get<double>(), 2.2 / (3 * 2.588436), 1e-5);
  ASSERT_EQ(rf["stations"].size(), 2u);
  EXPECT_EQ(rf["stations"][0]["name"], "L1@st-a");
  EXPECT_EQ(rf["stations"][0]["count"], 3);
  // 14, 17 and 21 have the mean 17 1/3, again nearer to the low limit.
  EXPECT_NEAR(rf["stations"][0]["cpk"].get<double>(), (17.0 + 1.0 / 3 - 15) / (3 * 3.511885), 1e-5);
  EXPECT_EQ(rf["stations"][1]["name"], "L2@st-b");
  EXPECT_NEAR(rf["stations"][1]["cpk"].get<double>(), 2.0 / (3 * std::sqrt(2.0)), 1e-9);
  std::vector<double> points;
  for (const Json& p : rf["points"]) points.push_back(p["value"]);
  // Oldest first by record, and within r3 by RF pass, failed records included.
  EXPECT_EQ(points, (std::vector<double>{16, 14, 17, 18, 21}));
  EXPECT_EQ(rf["points"][4]["result"], "FAIL");
  EXPECT_FALSE(rf["capped"].get<bool>());
  // The time of the oldest figure used, r2's, and not the start of the range or r1, which has no
  // figure.
  EXPECT_EQ(rf["from"], linetest::iso(at("08:10:00")));
  EXPECT_EQ(line::rf_json(*db_, query("KAV110", "txpwr"))["count"], 0);
}

TEST_F(LineQueries, RfStatisticsCoverTheNewestFiguresUpToTheCap) {
  // The cap counts figures, not records: it falls inside r3, keeping its 17 and dropping its 14.
  const Json rf = line::rf_json(*db_, query("KAV200-L7", "txpwr"), 3);
  EXPECT_TRUE(rf["capped"].get<bool>());
  EXPECT_EQ(rf["count"], 3);  // 17 (r3's retry), 18, 21
  EXPECT_NEAR(rf["mean"].get<double>(), 56.0 / 3, 1e-9);
  EXPECT_EQ(rf["from"], linetest::iso(at("08:20:00")));
  ASSERT_EQ(rf["stations"].size(), 2u);
  EXPECT_EQ(rf["stations"][0]["count"], 2);
  EXPECT_EQ(rf["stations"][1]["count"], 1);
  // A single figure has no spread to estimate, as n - 1 is 0, so sigma is null rather than 0.
  EXPECT_TRUE(rf["stations"][1]["sigma"].is_null());
  EXPECT_EQ(rf["points"].size(), 5u);  // the points are not the statistics' cap
}

TEST_F(LineQueries, StationsWithSlotsQuietAndTodaysFirstPassByModule) {
  const std::int64_t now = at("12:00:00");
  database_->put_station("L1", "st-a", "KAV200-L7A", "KAV200-L7", now - 4000,
                         R"([{"code": "E19-000", "text": "MES CHECK FIELDS:"}])");
  // One millisecond past 15 seconds since the station was last seen, which makes it quiet; 4
  // seconds above does not.
  database_->put_station("L2", "st-b", "KAV200-L7A", "KAV200-L7", now - 15001);
  // Slot 2 is stored before slot 1 on purpose: the answer must order them by slot number. The
  // serial number is passed as JSON text, hence the inner quotes.
  database_->put_slot("L1", "st-a", 2, "RUN", "A0B1C2D3E4F5", "LOAD RAM FIELDS:", R"("SN-12")", now - 900);
  database_->put_slot("L1", "st-a", 1, "IDLE");
  const Json answer = line::stations_json(*db_, now, at("00:00:00"));
  ASSERT_EQ(answer["stations"].size(), 2u);
  const Json& a = answer["stations"][0];
  EXPECT_EQ(a["name"], "L1@st-a");
  EXPECT_FALSE(a["quiet"].get<bool>());
  EXPECT_EQ(a["faults"][0]["code"], "E19-000");
  ASSERT_EQ(a["slots"].size(), 2u);
  EXPECT_EQ(a["slots"][0]["state"], "IDLE");
  EXPECT_TRUE(a["slots"][0]["mac"].is_null());
  EXPECT_EQ(a["slots"][1]["step"], "LOAD RAM FIELDS:");
  EXPECT_EQ(a["slots"][1]["serial_number"], "SN-12");
  EXPECT_EQ(a["slots"][1]["since"], linetest::iso(now - 900));
  // tested r1 r3 r6 r7; modules first tested here: M1 M2 M4 M5, M2 passed
  EXPECT_EQ(a["today"],
            (Json{{"tested", 4}, {"passed", 1}, {"modules", 4}, {"first_passed", 1}, {"first_pass_yield", 0.25}}));
  const Json& b = answer["stations"][1];
  EXPECT_TRUE(b["quiet"].get<bool>());
  EXPECT_EQ(b["today"]["tested"], 3);
  EXPECT_EQ(b["today"]["modules"], 1);  // SN-7; M1 was first tested at L1
  EXPECT_EQ(b["today"]["first_pass_yield"], 0.0);

  // A key without a live row is left out, so the answer can be shorter than the request.
  const auto changed = line::station_states_json(*db_, {{"L1", "st-a"}, {"L2", "st-b"}, {"L9", "st-a"}}, now);
  ASSERT_EQ(changed.size(), 2u);  // L9 has no row
  EXPECT_EQ(changed[0]["slots"].size(), 2u);
  EXPECT_EQ(changed[1]["name"], "L2@st-b");
  EXPECT_TRUE(changed[1]["slots"].empty());
  EXPECT_FALSE(changed[0].contains("today"));
}

TEST_F(LineQueries, ARecordsOnlyStationHasATileWithoutLiveState) {
  // No put_station here: the stations come from the records alone, and today's counts are the same
  // as with live state.
  const Json answer = line::stations_json(*db_, at("12:00:00"), at("00:00:00"));
  ASSERT_EQ(answer["stations"].size(), 2u);
  EXPECT_FALSE(answer["stations"][0]["live"].get<bool>());
  EXPECT_EQ(answer["stations"][0]["today"]["tested"], 4);
}

TEST_F(LineQueries, TheConnectionRefusesWrites) {
  // Preparing must succeed; the refusal is expected when the statement runs.
  QSqlQuery insert = db_->prepare("INSERT INTO slot_state VALUES ('L1', 'st-a', 1, 'RUN', NULL, NULL, NULL, 0)");
  EXPECT_THROW(db_->run(insert), line::LineError);
}

// Outside the fixture, because it needs a database without tables, and so it makes its own check
// for a server.
TEST(LineDbOpen, RefusesADatabaseWithoutTheLiveState) {
  if (const std::string why = testsupport::PgServer::missing(); !why.empty()) GTEST_SKIP() << why;
  testsupport::PgServer server;
  const auto url = results::parse_results_url(server.create_database("empty"));
  EXPECT_THROW(line::LineDb{url}, line::LineError);
  EXPECT_THROW(line::LineDb{results::parse_results_url("sqlite:./x.db")}, line::LineError);
}

}  // namespace
