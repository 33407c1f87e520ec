/*
 * Checks that a tally fed record by record gives the same figures as evaluating the records held
 * whole. A generator makes a fixed series of module records, which go both into the tally and into
 * a vector. The two results are then compared as text for the yield and number by number for one
 * RF item. A second test gives the tally one record with thousands of item names to check its
 * bounds.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "results/record_reader.h"
#include "results/yield.h"
#include "results/yield_tally.h"
#include "support/test_records.h"

namespace {

using Json = nlohmann::ordered_json;
using results::YieldTally;
using testsupport::make_record;
using testsupport::RecordSpec;

// Writes one line per group and per pareto step, so a single string comparison covers the order of
// the entries as well as their counts. A group without a slot prints "all".
std::string text_of(const results::YieldFigures& figures) {
  std::ostringstream text;
  for (const auto& group : figures.groups) {
    const auto& c = group.counts;
    text << group.family << ' ' << (group.slot ? std::to_string(*group.slot) : "all") << ' ' << c.tested << ' '
         << c.passed << ' ' << c.first_pass << ' ' << c.passed_after_retry << '\n';
  }
  for (const auto& step : figures.pareto) text << step.key << ' ' << step.count << '\n';
  return text.str();
}

// The n-th module of a day: families, slots, verdicts and RF retries mixed,
// each started a second after the one before.
Json module(int n) {
  RecordSpec spec{"m-" + std::to_string(n), n % 3 ? "KAV200-L7" : "KAV110", n % 4 + 1};
  char start[40];
  std::snprintf(start, sizeof start, "2026-12-16T%02d:%02d:%02d.000+01:00", 8 + n / 3600, n / 60 % 60, n % 60);
  spec.start = start;
  // n = 38 meets both conditions (38 % 7 is 3, 38 % 11 is 5) and becomes a FAIL, because the ERROR
  // branch is reached only when this test does not hold.
  if (n % 7 == 3) {
    spec.verdict = "FAIL";
    spec.failing_key = n % 2 ? "rf_tx" : "gpio";
  } else if (n % 11 == 5) {
    spec.verdict = "ERROR";
    spec.error_key = "sync";
  }
  spec.rf_passes = n % 5 == 0 ? 2 : 1;
  // Gives 15.0 to 19.9 in tenths: for n = 3, 111 % 50 is 11, so 16.1. As 37 and 50 share no
  // factor, fifty modules in a row have fifty different values.
  spec.txpwr = {15.0 + (n * 37 % 50) / 10.0};
  return make_record(spec);
}

// Running counts give what the records held whole give, and keep only the
// newest RF figures for the chart however many modules were tested.
TEST(YieldTally, AgreesWithTheWholeRecordsInBoundedMemory) {
  constexpr int kModules = static_cast<int>(YieldTally::kValuesKept) + 700;
  std::vector<Json> records;
  YieldTally tally;
  for (int n = 0; n < kModules; ++n) {
    records.push_back(module(n));
    tally.add(results::record_row(records.back()));
  }
  EXPECT_EQ(tally.records(), kModules);
  EXPECT_EQ(text_of(tally.figures()), text_of(results::yield_of_records(records, {})));

  const results::RfFigures whole = results::rf_item_of_records(records, "txpwr", {});
  const results::RfFigures running = tally.rf_item("txpwr");
  EXPECT_EQ(running.count, kModules);
  ASSERT_TRUE(running.mean && running.sigma && running.cpk);
  EXPECT_NEAR(*running.mean, *whole.mean, 1e-9);
  EXPECT_NEAR(*running.sigma, *whole.sigma, 1e-9);
  EXPECT_NEAR(*running.cpk, *whole.cpk, 1e-9);
  EXPECT_EQ(running.low, whole.low);
  EXPECT_EQ(running.high, whole.high);
  // Skips the oldest 700 values, which the tally must have dropped, although its count, mean and
  // sigma above still cover them.
  const std::vector<double> newest(whole.values.end() - YieldTally::kValuesKept, whole.values.end());
  EXPECT_EQ(running.values, newest);
  EXPECT_EQ(tally.values_held(), YieldTally::kValuesKept);
  EXPECT_EQ(tally.rf_items(), std::vector<std::string>{"txpwr"});
  EXPECT_EQ(tally.rf_item("no such item").count, 0);
}

// A record of thousands of item names does not grow the figures past their bound.
TEST(YieldTally, ItemsBeyondTheBoundAreNotKept) {
  Json record = make_record(RecordSpec{"many"});
  for (int i = 0; i < 3000; ++i) {
    record["rf_items"].push_back({{"item", "item_" + std::to_string(i)},
                                  {"value", 1.0},
                                  {"low", 0.0},
                                  {"high", 2.0},
                                  {"result", "PASS"},
                                  {"pass", 1}});
  }
  YieldTally tally;
  tally.add(results::record_row(record));
  // Equality, not just an upper bound: the tally must fill up to its limit before it turns names
  // away.
  EXPECT_EQ(tally.rf_items().size(), YieldTally::kItemsKept);
  EXPECT_LE(tally.values_held(), YieldTally::kItemsKept);
}

}  // namespace
