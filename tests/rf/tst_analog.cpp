/*
 * Tests the path from parsed RF figures to a verdict, item rows and report lines. Figures and
 * limits are first judged directly, then rows are grouped into report lines, and finally a
 * captured self-test text goes through the whole analog test. The rows gather in the context's
 * list: the evaluation adds to it and the report step empties it. Log calls land in a vector as
 * type number plus text, which is what most assertions read, and also in files in a temporary
 * directory.
 */
#include "rf/rf_analog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <type_traits>

#include "common/log_line.h"
#include "common/text_util.h"
#include "rf/rf_text.h"
#include "support/temp_dir.h"

namespace {

using rf::CellValue;
using rf::ItemRow;

// The context keeps a reference to the limits: only a dictionary that lives
// on may be handed in.
static_assert(std::is_constructible_v<rf::RfContext, common::SlotLog&, const rf::ThresholdDict&>);
static_assert(std::is_constructible_v<rf::RfContext, common::SlotLog&, rf::ThresholdDict&>);
static_assert(!std::is_constructible_v<rf::RfContext, common::SlotLog&, rf::ThresholdDict&&>);
// A const temporary would otherwise bind to a const reference parameter and leave the context with
// a dangling reference, so it has to be refused as well as the plain temporary.
static_assert(!std::is_constructible_v<rf::RfContext, common::SlotLog&, const rf::ThresholdDict&&>);

// Writes the slot's log and report files by the type rules of l_print.
struct FileSlotLog : common::SlotLog {
  std::string log_path, report_path;
  std::vector<std::string> lines;  // every call, for assertions
  // Keeps each call in memory, whatever its type, and then decides about the two files separately:
  // an empty line from log_file_line means that nothing goes into the log file, and goes_to_report
  // decides about the report.
  void l_print(common::LogType type, const std::string& text) override {
    lines.push_back(std::to_string(static_cast<int>(type)) + " " + text);
    const std::string line = common::log_file_line(type, text);
    if (!line.empty()) append(log_path, line);
    if (common::goes_to_report(type)) append(report_path, common::report_file_line(text));
  }
  void ui_print(const std::string& text) override { lines.push_back("ui " + text); }
  static void append(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, so the file is closed at the end of this statement and whoever
    // reads the path next finds the bytes there.
    std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
  }
  // Picks the calls of type 4 out of the recorded lines and cuts off the two-character "4 "
  // prefix; the report file itself is not read.
  std::vector<std::string> report() const {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      if (line.rfind("4 ", 0) == 0) out.push_back(line.substr(2));
    }
    return out;
  }
};

// Builds a dictionary from plain numbers. The lower and upper lists are filled independently, so a
// test can leave one empty or make their lengths differ.
rf::ThresholdDict limits(
    std::initializer_list<std::tuple<const char*, std::vector<double>, std::vector<double>>> items) {
  rf::ThresholdDict dict;
  for (const auto& [name, lower, upper] : items) {
    rf::ThresholdEntry entry;
    for (double v : lower) entry.lower.push_back(CellValue::of_number(v));
    for (double v : upper) entry.upper.push_back(CellValue::of_number(v));
    dict.set(name, entry);
  }
  return dict;
}

// The context is built from log and dict, so both must stay declared before it. As it keeps a
// reference to the limits, a Bench has to stay where it was built.
struct Bench {
  testsupport::TempDir dir;
  FileSlotLog log;
  rf::ThresholdDict dict;
  rf::RfContext context{log, dict};
  explicit Bench(rf::ThresholdDict limits) : dict(std::move(limits)) {
    log.log_path = (dir.path() / "slot.log").string();
    log.report_path = (dir.path() / "slot.rpt").string();
    context.logpath = log.log_path;
  }
};

TEST(RfText, NumbersAndTexts) {
  // These are the forms Python's repr gives: the shortest digits that read back as the same
  // double, ".0" on whole numbers, and an exponent from 1e16 upwards and below 0.0001. That is why
  // 0.1 + 0.2 shows 17 digits.
  const std::pair<double, const char*> numbers[] = {
      {60, "60.0"},       {-0.5, "-0.5"},     {3600, "3600.0"},
      {1e16, "1e+16"},    {1e5, "100000.0"},  {0.0001, "0.0001"},
      {0.00001, "1e-05"}, {-377.7, "-377.7"}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& [value, text] : numbers) EXPECT_EQ(rf::number_text(value), text) << text;
  EXPECT_EQ(rf::quoted(" 30.5"), "' 30.5'");
  EXPECT_EQ(rf::quoted("it's"), "\"it's\"");
}

TEST(Analog, RulesAndRows) {
  rf::ValuesRecord record;
  auto lists = [](std::vector<std::vector<std::string>> texts) {
    std::vector<rf::FigureList> out;
    for (auto& list : texts) out.emplace_back(list.begin(), list.end());
    return out;
  };
  record.set("RX_NOISEFLOOR", lists({{" -380", " -378", " -360"}}));  // single limit: -360 is the upper limit
  record.set("RX_GAIN_CHECK", lists({{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}}));  // per list wins
  record.set("ADC_DAC_SNR", lists({{"58", "71"}, {"59", "60"}, {"57", "61"}}));             // per position
  record.set("TXIQ", lists({{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}}));           // two limits: no rule
  record.set("RX_PATH_SNR", lists({{" 31"}}));                                              // no LOWER row
  record.set("TX_VDD33_DIFF", {rf::FigureList{14LL}});
  // With as many limits as lists, list i is judged against limit i, so 9 in the third list fails
  // 7..8. Otherwise, with as many limits as figures in a list, figure j is judged against limit j,
  // so 71 in second place fails 50..70. TXIQ has two limits for three lists of three and fits
  // neither. An item with limits but no figures, such as NOT_A_FIGURE, adds no row.
  Bench bench(limits({{"RX_NOISEFLOOR", {-400}, {-360}},
                      {"RX_GAIN_CHECK", {1, 4, 7}, {3, 6, 8}},
                      {"ADC_DAC_SNR", {50, 50}, {70, 70}},
                      {"TXIQ", {0, 0}, {9, 9}},
                      {"RX_PATH_SNR", {}, {40}},
                      {"TX_VDD33_DIFF", {-100}, {100}},
                      {"NOT_A_FIGURE", {0}, {1}}}));
  const rf::AnalogVerdict verdict = rf::data_process_dictList_2(bench.context, record, bench.dict);
  EXPECT_FALSE(verdict.passed);
  EXPECT_EQ(verdict.failed_items, (std::vector<std::string>{"RX_GAIN_CHECK", "ADC_DAC_SNR"}));
  EXPECT_EQ(verdict.summary,
            "Analog test fail summary:\n"
            "Part failure in RX_GAIN_CHECK  #2,#2  :  7.000000 !< 9.000000 !< 8.000000  \n "
            "Part failure in ADC_DAC_SNR  #0,#1 : 50.000000 !< 71.000000 !< 70.000000  \n ");
  const auto& rows = bench.context.rf_item_list;
  ASSERT_EQ(rows.size(), 3u + 9u + 6u + 1u);
  // A figure equal to its limit passes: -360 against an upper limit of -360.0.
  EXPECT_EQ(rows[2], (ItemRow{"RX_NOISEFLOOR", " -360", "-400.0", "-360.0", "PASS"}));
  EXPECT_EQ(rows[3], (ItemRow{"RX_GAIN_CHECK", "1", "1.0", "3.0", "PASS"}));
  EXPECT_EQ(rows[11], (ItemRow{"RX_GAIN_CHECK", "9", "7.0", "8.0", "FAIL"}));
  EXPECT_EQ(rows[13], (ItemRow{"ADC_DAC_SNR", "71", "50.0", "70.0", "FAIL"}));
  // The row is named TX_VDD33 although the figures and limits are stored under TX_VDD33_DIFF.
  EXPECT_EQ(rows.back(), (ItemRow{"TX_VDD33", "14", "-100.0", "100.0", "PASS"}));

  rf::ValuesRecord good;
  good.set("RX_NOISEFLOOR", lists({{" -400"}}));
  const auto passed = rf::data_process_dictList_2(bench.context, good, bench.dict);
  EXPECT_TRUE(passed.passed);
  EXPECT_EQ(passed.summary, "Analog Test Passed\n\r");
}

TEST(Analog, ErrorsOfTheEvaluation) {
  rf::ValuesRecord record;
  record.set("rssi", {rf::FigureList{std::string(" x")}});
  Bench bench(limits({{"rssi", {-60}, {-30}}}));
  EXPECT_THROW(rf::data_process_dictList_2(bench.context, record, bench.dict), std::runtime_error);
  // Both figures lie within -60..-30, but there are two lower limits and one upper limit. The
  // mismatch is an error, not a failed item.
  Bench short_upper(limits({{"rssi", {-60, -60}, {-30}}}));
  rf::ValuesRecord two;
  two.set("rssi", {rf::FigureList{std::string("-50")}, rf::FigureList{std::string("-50")}});
  EXPECT_THROW(rf::data_process_dictList_2(short_upper.context, two, short_upper.dict), std::runtime_error);
}

TEST(Report, GroupLines) {
  Bench bench({});
  auto& rows = bench.context.rf_item_list;
  // A group with several figures prints as highest, lowest and average: 50, 51, 52 give
  // "52,50,51.0", and "pass" counts like "PASS". The four AVG rows average 1.25, which prints as
  // 1.2. The name column is 20 wide and is not cut, so the 23-character name runs straight into
  // its figure.
  rows = {{"RX_GAIN_CHECK", " 50", "40.0", "60.0", "PASS"},
          {"RX_GAIN_CHECK", " 51", "40.0", "60.0", "PASS"},
          {"RX_GAIN_CHECK", " 52", "40.0", "60.0", "pass"},
          {"RX_GAIN_CHECK", " 1", "0.0", "5.0", "FAIL"},
          {"RX_PATH_SNR", " 30.5", "20.0", "40.0", "PASS"},
          {"RX_PATH_SNR", " 31.5", "20.0", "40.0", "PASS"},
          {"AVG", "1", "0.0", "9.0", "PASS"},
          {"AVG", "1", "0.0", "9.0", "PASS"},
          {"AVG", "2", "0.0", "9.0", "PASS"},
          {"AVG", "1", "0.0", "9.0", "PASS"},
          {"A_VERY_LONG_ITEM_NAME_X", "-3", "-1.0", "1.0", "FAIL"}};
  rf::analysys_rf_test_item(bench.context);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(bench.log.report(),
            (std::vector<std::string>{"RX_GAIN_CHECK       52,50,51.0          40.0      60.0      PASS  ",
                                      "RX_GAIN_CHECK        1                  0.0       5.0       FAIL  ",
                                      "AVG                 2,1,1.2             0.0       9.0       PASS  ",
                                      "A_VERY_LONG_ITEM_NAME_X-3                  -1.0      1.0       FAIL  "}));
  // The RX_PATH_SNR figures have decimals and their group cannot be summed up. It is logged with
  // its rows, gets no report line, and does not stop the groups after it.
  EXPECT_NE(std::find(bench.log.lines.begin(), bench.log.lines.end(),
                      "3 generate report rf test log fail->:[['RX_PATH_SNR', ' 30.5', '20.0', '40.0', 'PASS'], "
                      "['RX_PATH_SNR', ' 31.5', '20.0', '40.0', 'PASS']]"),
            bench.log.lines.end());
  // The first call has emptied the list, and a call without rows logs a failure.
  rf::analysys_rf_test_item(bench.context);
  EXPECT_EQ(bench.log.lines.back(), "3 analysis rf item fail");
}

// Reads in binary so that the \r\n line ends of the capture stay as they are. A file that does not
// open gives an empty text, not an error.
std::string sample(const char* name) {
  std::ifstream in(std::string(KAV_SOURCE_DIR "/tests/fixtures/rf/") + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Analog, SharedSampleOnTheSharedSheetAndARetry) {
  // the shared sheet's limits that the analog evaluation uses
  Bench bench(limits({{"vdd33", {3000}, {3600}},
                      {"TX_VDD33_DIFF", {-100}, {100}},
                      {"TXIQ", {0, -10}, {20, 5}},
                      {"RX_NOISEFLOOR", {-400}, {-360}},
                      {"RX_GAIN_CHECK", {40, 40, 40}, {60, 60, 60}},
                      {"RX_PATH_SNR", {20}, {40}},
                      {"ADC_DAC_SNR", {50, 50}, {70, 70}},
                      {"RXIQ_TEST_5M_diff", {-5, -5}, {5, 5}},
                      {"FREQ_OFFSET", {-10, -10, -10}, {10, 10, 10}},
                      {"fb_rxrssi", {-60, -60, -60}, {-30, -30, -30}},
                      {"dut_rxrssi", {-60, -60, -60}, {-30, -30, -30}}}));
  const rf::CaptureResult good{sample("kav200_selftest.log"), "3", "0x00F1A203"};
  EXPECT_EQ(rf::rf_test_analogtest(bench.context, good), 0);
  EXPECT_EQ(bench.log.lines.back(), "ui ANALOG TEST OK");
  EXPECT_TRUE(bench.context.ana_test_result);

  // a retry with one figure out: only the retried attempt is judged
  bench.context.rf_item_list.clear();
  bench.context.RETRY = 2;
  rf::CaptureResult bad = good;
  // One changed figure breaks two items, because TX_VDD33_DIFF is vdd33 minus TX_VDD33: with
  // TX_VDD33 at 3288 it goes from 14 to 3700 - 3288 = 412, beyond its limit of 100.
  bad.text = common::replace_all(bad.text, "vdd33=3302", "vdd33=3700");
  EXPECT_EQ(rf::rf_test_analogtest(bench.context, bad), 1);
  EXPECT_EQ(bench.log.lines.back(), "ui ANALOG TEST NOK");
  // vdd33 and the TX_VDD33 difference it makes
  const std::string summary =
      "3 Analog test fail summary:\nPart failure in vdd33  #0,#0 : 3000.000000 !< 3700.000000 !< 3600.000000  \n"
      "Part failure in TX_VDD33_DIFF  #0,#0 : -100.000000 !< 412.000000 !< 100.000000  \n";
  EXPECT_NE(std::find(bench.log.lines.begin(), bench.log.lines.end(), summary), bench.log.lines.end());

  // a text without an end marker: the exception path
  bench.context.RETRY = 3;
  rf::CaptureResult cut = good;
  cut.text = cut.text.substr(0, cut.text.find("MODULE_TEST EDN!!!"));
  EXPECT_EQ(rf::rf_test_analogtest(bench.context, cut), 1);
  const auto& lines = bench.log.lines;
  EXPECT_EQ(lines[lines.size() - 3], "3 analog test exception");
  EXPECT_EQ(lines.back(), "ui ANALOG TEST NOK");
}

}  // namespace
