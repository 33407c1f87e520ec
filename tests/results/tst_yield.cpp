/*
 * Checks yield counts, failing-step ranking and RF statistics against figures counted by hand from
 * nine small records. Each spec becomes a JSON record, which the in-memory functions read directly
 * and which is turned into a row for a database. The parameterised fixture runs the same
 * expectations over SQLite, PostgreSQL and memory, and its two helpers choose the path by whether
 * a store was opened. Two plain tests at the end cover the statistics and the parsing of the start
 * time without any records.
 */
#include <gtest/gtest.h>

#include <QSqlQuery>

#include <tuple>

#include "results/record_reader.h"
#include "results/results_store.h"
#include "results/yield.h"
#include "support/test_records.h"

namespace {

using results::Counts;
using results::YieldFilter;
using testsupport::RecordSpec;
using Json = nlohmann::ordered_json;

// The bound is inclusive: r1 starts exactly at this instant and is counted, r0 starts one
// millisecond earlier and is not.
constexpr const char* kSince = "2026-12-16T00:00:00+01:00";

// Nine tests, one of them before kSince; hand-counted figures below.
std::vector<RecordSpec> fixture_specs() {
  const auto at = [](const char* time) { return std::string("2026-12-16T") + time + ".000+01:00"; };
  std::vector<RecordSpec> specs(9);
  specs[0] = {"r0", "KAV200-L7", 1, "PASS", 1, "2026-12-15T23:59:59.999+01:00"};
  specs[0].txpwr = {15.5};
  specs[1] = {"r1", "KAV200-L7", 1, "PASS", 1, at("00:00:00")};
  specs[1].txpwr = {16.0};
  // A pass on the second RF pass, the one record here that counts as passed after a retry. Both
  // its power readings, 14 and 17, enter the RF figures.
  specs[2] = {"r2", "KAV200-L7", 1, "PASS", 2, at("08:00:00")};
  specs[2].txpwr = {14.0, 17.0};
  specs[3] = {"r3", "KAV200-L7", 1, "FAIL", 1, at("08:10:00"), "rf_tx"};
  specs[3].txpwr = {std::nullopt};
  // A pass with 0 RF passes still counts as a first pass: it is the one first pass of slot 2 in
  // the expected rows.
  specs[4] = {"r4", "KAV200-L7", 2, "PASS", 0, at("08:20:00")};
  specs[4].txpwr = {18.0};
  specs[5] = {"r5", "KAV200-L7", 2, "ERROR", 0, at("08:30:00"), std::nullopt, "sync"};
  specs[6] = {"r6", "KAV200-L7", 2, "FAIL", 2, at("08:40:00"), "rf_tx"};
  specs[7] = {"r7", "KAV110", 1, "PASS", 1, at("08:50:00")};
  specs[7].txpwr = {19.0};
  specs[8] = {"r8", "KAV110", 1, "FAIL", 0, at("09:00:00"), "gpio"};
  return specs;
}

std::vector<Json> records_of(const std::vector<RecordSpec>& specs) {
  std::vector<Json> records;
  for (const auto& spec : specs) records.push_back(testsupport::make_record(spec));
  return records;
}

std::vector<results::RecordRow> store_rows(const std::vector<Json>& records) {
  std::vector<results::RecordRow> rows;
  for (const Json& record : records) rows.push_back(results::record_row(record));
  return rows;
}

using Row = std::tuple<std::string, std::optional<int>, long long, long long, long long, long long>;

// Flattens the groups into tuples, which compare and print as a whole. A row without a slot holds
// the sum over the family's slots.
std::vector<Row> rows_of(const results::YieldFigures& figures) {
  std::vector<Row> rows;
  for (const auto& g : figures.groups) {
    rows.emplace_back(g.family, g.slot, g.counts.tested, g.counts.passed, g.counts.first_pass,
                      g.counts.passed_after_retry);
  }
  return rows;
}

std::vector<std::pair<std::string, long long>> pareto_of(const results::YieldFigures& figures) {
  std::vector<std::pair<std::string, long long>> steps;
  for (const auto& step : figures.pareto) steps.emplace_back(step.key, step.count);
  return steps;
}

// The same figures from a database of each kind and from the records in memory.
class YieldTest : public ::testing::TestWithParam<std::string> {
 protected:
  // In the memory case store_ stays null, which is what the helpers below test. A skip in SetUp
  // also keeps the test body from running, so an unavailable database does not count as a failure.
  void SetUp() override {
    if (GetParam() == "memory") return;
    const std::string why = testsupport::skip_reason(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    db_ = std::make_unique<testsupport::TestDatabase>(GetParam());
    store_ = std::make_unique<results::ResultsStore>(results::parse_results_url(db_->url()));
    store_->store(store_rows(records_));
  }
  results::YieldFigures yield(const YieldFilter& filter) {
    return store_ ? results::query_yield(*store_, filter) : results::yield_of_records(records_, filter);
  }
  results::RfFigures rf_item(const std::string& item, const YieldFilter& filter) {
    return store_ ? results::query_rf_item(*store_, item, filter) : results::rf_item_of_records(records_, item, filter);
  }

  // Members are destroyed in reverse order, so store_ goes before the db_ whose URL it was opened
  // with; keep it declared last.
  std::vector<Json> records_ = records_of(fixture_specs());
  std::unique_ptr<testsupport::TestDatabase> db_;
  std::unique_ptr<results::ResultsStore> store_;
};

TEST_P(YieldTest, CountsPerFamilyAndSlotSinceATime) {
  const results::YieldFigures figures = yield({results::parse_since(kSince), ""});
  // Families come in name order, each with its total row before its slots. For KAV200-L7 slot 1,
  // r1, r2 and r3 give 3 tested and 2 passed, of which r1 at once and r2 after a retry.
  EXPECT_EQ(rows_of(figures), (std::vector<Row>{
                                  {"KAV110", std::nullopt, 2, 1, 1, 0},
                                  {"KAV110", 1, 2, 1, 1, 0},
                                  {"KAV200-L7", std::nullopt, 6, 3, 2, 1},
                                  {"KAV200-L7", 1, 3, 2, 1, 1},
                                  {"KAV200-L7", 2, 3, 1, 1, 0},
                              }));
  ASSERT_EQ(figures.groups.size(), 5u);
  // The yield is first passes over tested modules, 2 of 6, not over the 3 that passed.
  EXPECT_DOUBLE_EQ(figures.groups[2].counts.first_pass_yield(), 2.0 / 6.0);
  // an error without a failing step counts under the step it came from
  EXPECT_EQ(pareto_of(figures),
            (std::vector<std::pair<std::string, long long>>{{"rf_tx", 2}, {"gpio", 1}, {"sync", 1}}));
}

TEST_P(YieldTest, ChoosesAFamilyAndAllTime) {
  // Without a start time r0 counts too, so the family total rises from 6 to 7 and slot 1 from 3 to
  // 4.
  const results::YieldFigures family = yield({std::nullopt, "KAV200-L7"});
  EXPECT_EQ(rows_of(family), (std::vector<Row>{
                                 {"KAV200-L7", std::nullopt, 7, 4, 3, 1},
                                 {"KAV200-L7", 1, 4, 3, 2, 1},
                                 {"KAV200-L7", 2, 3, 1, 1, 0},
                             }));
  EXPECT_EQ(pareto_of(family), (std::vector<std::pair<std::string, long long>>{{"rf_tx", 2}, {"sync", 1}}));
  // A family without records gives no row at all, not a row of zeros.
  EXPECT_TRUE(rows_of(yield({std::nullopt, "KAV100"})).empty());
}

TEST_P(YieldTest, RfItemFiguresWithCpk) {
  const results::RfFigures all = rf_item("txpwr", {results::parse_since(kSince), ""});
  EXPECT_EQ(all.values, (std::vector<double>{16, 14, 17, 18, 19}));  // start order, figures not read left out
  EXPECT_EQ(all.low, 15.0);
  EXPECT_EQ(all.high, 20.0);
  EXPECT_DOUBLE_EQ(*all.mean, 16.8);
  // The sample deviation, divided by n - 1: the squared distances from 16.8 sum to 14.8, and 14.8
  // / 4 = 3.7 has the root 1.9235.
  EXPECT_NEAR(*all.sigma, 1.9235384061671346, 1e-12);
  // The nearer limit decides: 16.8 is 1.8 above the low limit and 3.2 below the high one, so 1.8 /
  // (3 * 1.9235) = 0.3119.
  EXPECT_NEAR(*all.cpk, 0.3119251469460219, 1e-12);

  const results::RfFigures family = rf_item("txpwr", {results::parse_since(kSince), "KAV200-L7"});
  EXPECT_NEAR(*family.cpk, 0.2439750182371333, 1e-12);
  const results::RfFigures none = rf_item("rxsens", {});
  EXPECT_TRUE(none.values.empty());
  EXPECT_FALSE(none.mean);
}

// Records stored again with other figures, and one deleted by hand: the
// database's figures stay those of the records it holds, for whole days and
// parts of a day alike.
TEST_P(YieldTest, FollowsRecordsChangedAndDeleted) {
  if (!store_) GTEST_SKIP() << "a database's own bookkeeping";
  std::vector<RecordSpec> specs = fixture_specs();
  specs[3] = {"r3", "KAV110", 3, "PASS", 2, specs[3].start};   // other family, slot and verdict
  specs[8].start = "2026-12-15T12:00:00.000+01:00";            // another day
  // r2 is unchanged and given twice in one batch, so a store that adds to its counts without
  // taking off the old record would count it again.
  store_->store(store_rows(records_of({specs[3], specs[8], specs[2], specs[2]})));
  // Plain SQL goes past store(), so the figures must follow a deletion the store was not told of.
  QSqlQuery removed = store_->query("DELETE FROM records WHERE record_id = 'r5'");
  store_->run(removed);
  // Index 5 is r5. The erase has to come after the uses of specs[8] above, since it moves the
  // later specs down by one.
  specs.erase(specs.begin() + 5);
  const std::vector<Json> now = records_of(specs);

  // The filter at 08:25 falls inside a day, between r4 at 08:20 and r6 at 08:40, so totals kept
  // per whole day could not answer it alone.
  for (const YieldFilter& filter : std::vector<YieldFilter>{
           {},
           {results::parse_since(kSince), ""},
           {results::parse_since("2026-12-16T08:25:00+01:00"), ""},
           {results::parse_since("2026-12-15T00:00:00Z"), "KAV110"},
           {std::nullopt, "KAV200-L7"},
       }) {
    const results::YieldFigures stored = results::query_yield(*store_, filter);
    const results::YieldFigures expected = results::yield_of_records(now, filter);
    EXPECT_EQ(rows_of(stored), rows_of(expected)) << filter.since_ms.value_or(0) << " " << filter.family;
    EXPECT_EQ(pareto_of(stored), pareto_of(expected)) << filter.since_ms.value_or(0) << " " << filter.family;
  }
  // A fixed row besides the comparison, in case both ways of counting share a mistake: r3, r7 and
  // r8 give 3 tested and 2 passed, r7 at once and r3 after a retry.
  EXPECT_EQ(rows_of(results::query_yield(*store_, {})).front(), (Row{"KAV110", std::nullopt, 3, 2, 1, 1}));
}

INSTANTIATE_TEST_SUITE_P(Sources, YieldTest, ::testing::Values("sqlite", "postgresql", "memory"));

TEST(RfFigures, OneSidedLimitsAndTooFewValues) {
  const struct {
    std::vector<double> values;
    std::optional<double> low, high;
    std::optional<double> mean, sigma, cpk;
  } cases[] = {
      {{12, 14}, 10.0, std::nullopt, 13.0, 1.4142135623730951, 0.7071067811865475},
      {{12, 14}, std::nullopt, 20.0, 13.0, 1.4142135623730951, 1.6499158227686106},
      {{12, 14}, 10.0, 20.0, 13.0, 1.4142135623730951, 0.7071067811865475},
      {{12, 14}, std::nullopt, std::nullopt, 13.0, 1.4142135623730951, std::nullopt},
      {{5, 5, 5}, 0.0, 10.0, 5.0, 0.0, std::nullopt},
      {{7}, 0.0, 10.0, 7.0, std::nullopt, std::nullopt},
      {{}, 0.0, 10.0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const results::RfFigures figures = results::rf_figures("x", c.values, c.low, c.high);
    // Presence is asserted first, because the checks below dereference the figures wherever a
    // value is expected.
    ASSERT_EQ(figures.mean.has_value(), c.mean.has_value());
    ASSERT_EQ(figures.sigma.has_value(), c.sigma.has_value());
    ASSERT_EQ(figures.cpk.has_value(), c.cpk.has_value()) << c.values.size() << " values";
    if (c.mean) {
      EXPECT_DOUBLE_EQ(*figures.mean, *c.mean);
    }
    if (c.sigma) {
      EXPECT_NEAR(*figures.sigma, *c.sigma, 1e-12);
    }
    if (c.cpk) {
      EXPECT_NEAR(*figures.cpk, *c.cpk, 1e-12);
    }
  }
}

TEST(ParseSince, DatesAndTimes) {
  // Milliseconds since 1970 in UTC. Midnight at +01:00 is an hour before midnight UTC, so this
  // value is 3600000 below the next one without its 500 ms.
  EXPECT_EQ(results::parse_since("2026-12-16T00:00:00+01:00"), 1797375600000LL);
  EXPECT_EQ(results::parse_since("2026-12-16T00:00:00.500Z"), 1797379200500LL);
  EXPECT_TRUE(results::parse_since("2026-12-16"));
  // Bad text gives no value rather than an exception. A filter takes no value as all time, so a
  // caller has to check the result before passing it on.
  for (const char* bad : {"", "16.12.2026", "2026-13-01", "today"}) EXPECT_FALSE(results::parse_since(bad)) << bad;
}

}  // namespace
