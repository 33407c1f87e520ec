// Gathering a record while a test runs: steps, failure, unexpected end, the
// next test's fresh start, and the figures of report rows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <QDateTime>

#include <chrono>
#include <cstdlib>
#include <regex>

#include "results/record_builder.h"
#include "results/record_time.h"

namespace {

using results::RecordBuilder;
using results::Verdict;

// One "key=result" text per step, in order, so a single vector comparison checks the number of
// steps, their order and their results.
std::vector<std::string> step_results(const results::TestRecord& record) {
  std::vector<std::string> out;
  for (const auto& step : record.steps) out.push_back(step.key + "=" + step.result);
  return out;
}

// Beginning a step closes the one before it as PASS: SYNC is never ended here and still reads
// SYNC=PASS. fail() then closes the open GPIO step as FAIL without an end_step().
TEST(RecordBuilder, JudgedFailureFailsTheOpenStep) {
  RecordBuilder builder;
  results::TestRecord known;
  known.slot = 2;
  builder.start(known);
  builder.begin_step("SYNC");
  builder.begin_step("CHIP CHECK");  // the open step passed
  builder.end_step("PASS");
  builder.end_step("FAIL");  // nothing open: nothing changes
  builder.begin_step("GPIO TEST FIELDS:");
  // The result goes in as "fail" and is expected back in capitals.
  builder.add_rf_item("TXP_RES_0", "50", "60", "90", "fail", 2);
  builder.fail("--<gpio test fail\nend test sequence>--", {"E08-000", "GPIO TEST FIELDS:"});
  ASSERT_TRUE(builder.open());
  const results::TestRecord& record = builder.finish(Verdict::fail);

  EXPECT_FALSE(builder.open());
  EXPECT_EQ(record.slot, 2);
  EXPECT_EQ(step_results(record), (std::vector<std::string>{"SYNC=PASS", "CHIP CHECK=PASS", "GPIO TEST FIELDS:=FAIL"}));
  ASSERT_TRUE(record.failing_step);
  EXPECT_EQ(record.failing_step->key, "GPIO TEST FIELDS:");
  EXPECT_EQ(record.failing_step->message, "--<gpio test fail\nend test sequence>--");
  ASSERT_TRUE(record.error);
  EXPECT_EQ(record.error->code, "E08-000");
  ASSERT_EQ(record.rf_items.size(), 1u);
  EXPECT_EQ(record.rf_items[0].result, "FAIL");
  EXPECT_EQ(record.rf_items[0].pass, 2);
  EXPECT_EQ(record.verdict, Verdict::fail);
  EXPECT_GE(record.duration_s, 0.0);
  EXPECT_FALSE(record.end_time.empty());
}

// No fail() is called here: finish() itself ends the open step as ERROR and makes its text the
// failing step's message. The error field stays empty, as no error code was given.
TEST(RecordBuilder, UnexpectedErrorEndsTheOpenStepAndNextTestStartsAfresh) {
  RecordBuilder builder;
  builder.start({});
  builder.begin_step("RF TEST FIELDS:");
  // Taken as a copy, because it is still compared after the same builder has gathered the next
  // test.
  const results::TestRecord broken = builder.finish(Verdict::error, "TXP_RES: no figure");
  EXPECT_EQ(step_results(broken), std::vector<std::string>{"RF TEST FIELDS:=ERROR"});
  ASSERT_TRUE(broken.failing_step);
  EXPECT_EQ(broken.failing_step->key, "RF TEST FIELDS:");
  EXPECT_EQ(broken.failing_step->message, "TXP_RES: no figure");
  EXPECT_FALSE(broken.error);

  builder.start({});
  builder.begin_step("SYNC");
  builder.end_step("PASS");
  const results::TestRecord& next = builder.finish(Verdict::pass);
  EXPECT_NE(next.record_id, broken.record_id);
  EXPECT_EQ(step_results(next), std::vector<std::string>{"SYNC=PASS"});
  EXPECT_FALSE(next.failing_step);
}

// The whole text must be a number, apart from blanks around it: "1f" has no 0x and is refused,
// while "0x1f" is 1 * 16 + 15 = 31. "nan" and "inf" are refused too, although common parsers
// accept them.
TEST(RecordNumber, ReportFigures) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases{
      {"17.5", 17.5},        {"-95", -95.0},        {" 3300 ", 3300.0},  {"0x1f", 31.0},        {"0X00FF", 255.0},
      {"1e3", 1000.0},       {"1f", std::nullopt},  {"", std::nullopt},  {"abc", std::nullopt}, {"1,5", std::nullopt},
      {"nan", std::nullopt}, {"inf", std::nullopt}, {"0x", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(results::record_number(text), expected) << "'" << text << "'";
}

TEST(RecordTime, LocalTimeWithItsOffset) {
  const auto now = std::chrono::system_clock::now();
  const std::string text = results::iso_time(now);
  ASSERT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)"))) << text;
  // read back it is the same instant, so the offset is the true one
  const QDateTime back = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
  // The text carries milliseconds only, so the clock's finer digits are cut off before comparing.
  EXPECT_EQ(back.toMSecsSinceEpoch(),
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  // Checked only in a run with this time zone set; its half hour shows an offset that keeps only
  // whole hours.
  const char* zone = std::getenv("TZ");
  if (zone && std::string(zone) == "Asia/Kolkata") {
    // The offset starts at character 23: 10 for the date, 1 for the T, 12 for the time with
    // milliseconds.
    EXPECT_EQ(text.substr(23), "+05:30");
  }
  // 12,345,600 microseconds are 12.3456 s, rounded to three places 12.346.
  EXPECT_EQ(results::rounded_seconds(std::chrono::microseconds(12345600)), 12.346);
}

}  // namespace
