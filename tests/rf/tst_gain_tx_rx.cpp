/*
 * Tests the gain, TX and RX judgements on one captured self-test text. A bench holds the sample, a
 * copy of the shared limits and a recording log; the tests change a few figures or limits and then
 * check the return value, the item rows and the log lines. The gain, TX and RX tests add their
 * rows to the same list in the context, so row positions depend on the order of the calls. Some
 * errors are reported as a failed test, while others leave as exceptions.
 */
#include "rf/rf_gain_tx_rx.h"

#include <gtest/gtest.h>

#include "common/text_util.h"
#include "support/recording_log.h"
#include "support/rf_fixtures.h"

namespace {

using rf::CellValue;
using rf::ItemRow;
using testsupport::RecordingLog;

struct Bench {
  RecordingLog log;
  // A copy of its own, so a test can erase or change limits without affecting the others. It
  // stands before context, which refers to it.
  rf::ThresholdDict dict = testsupport::shared_threshold_sheet();
  rf::RfContext context{log, dict};
  rf::CaptureResult lg{testsupport::rf_fixture("kav200_selftest.log"), "3", "0x00F1A203"};
  // KAV200 families judge only the strongest RSSI figure of a line
  explicit Bench(bool strongest_rssi_only = true) { context.family.strongest_rssi_only = strongest_rssi_only; }
};

TEST(GainTxRx, SharedSamplePasses) {
  Bench bench;
  EXPECT_EQ(rf::rf_gain_test(bench.context, bench.lg), 0);
  EXPECT_EQ(rf::rf_test_txtest(bench.context, bench.lg), 0);
  EXPECT_EQ(rf::rf_test_rxtest(bench.context, bench.lg), 0);
  const auto& rows = bench.context.rf_item_list;
  // The terms are the gain word, three FREQ_OFFSET, one TXP_RES_0, three TXDCO, three txdc_dig and
  // three RX rows. In the RX rows each RSSI item takes one place, as only its strongest figure is
  // judged.
  ASSERT_EQ(rows.size(), 1u + 3u + 1u + 3u + 3u + 3u);
  EXPECT_EQ(rows[0], (ItemRow{"RF GAIN", "0x24", "0x10", "0x30", "PASS"}));
  EXPECT_EQ(rows[1], (ItemRow{"FREQ_OFFSET", "5", "-10.0", "10.0", "PASS"}));
  EXPECT_EQ(rows[4], (ItemRow{"TXP_RES_0", "78", "70.0", "90.0", "PASS"}));
  EXPECT_EQ(rows[5], (ItemRow{"TXDCO", "12", "-20.0", "20.0", "PASS"}));
  EXPECT_EQ(rows[11], (ItemRow{"txp_res_1", "80", "70.0", "90.0", "PASS"}));     // the lines' order
  EXPECT_EQ(rows[12], (ItemRow{"FB_RXRSSI", "-40", "-60.0", "-30.0", "PASS"}));  // the strongest only
  EXPECT_EQ(rows[13], (ItemRow{"DUT_RXRSSI", "-42", "-60.0", "-30.0", "PASS"}));
  EXPECT_EQ(bench.context.tx_test_res, 1);
  EXPECT_TRUE(bench.log.has("1 fb_rx_num \t[[5.0], [1000.0]]\n"));
  EXPECT_TRUE(bench.log.has("2 TXP_RES \t70~90\n"));
  EXPECT_TRUE(bench.log.has("1 rssi_diff \t-6~6\n"));
  EXPECT_TRUE(bench.log.has("ui RX TEST OK"));
}

TEST(GainTxRx, Kav100JudgesEveryRssiFigureAndTheDifferenceUsesTheFirst) {
  Bench bench(false);  // as for KAV100
  // The new figure -52 lies within -60..-30 and passes on its own, so the difference is the only
  // thing that can fail this test.
  bench.lg.text = common::replace_all(bench.lg.text, "dut_rxrssi: -47,-42,-49,", "dut_rxrssi: -52,-42,-49,");
  EXPECT_EQ(rf::rf_test_rxtest(bench.context, bench.lg), 1);  // -52 - (-45) = -7 is outside -6..6
  EXPECT_EQ(bench.context.rf_item_list.size(), 3u + 3u + 1u);
  // Row 0 is the TXP_RES figure and rows 1 to 3 are the FB figures, so this is the third of them,
  // -50.
  EXPECT_EQ(bench.context.rf_item_list[3], (ItemRow{"FB_RXRSSI", "-50", "-60.0", "-30.0", "PASS"}));
  EXPECT_TRUE(bench.log.has("3 Part failure in RSSI res: FB: -45 ; DUT: -52, -6 !< -7 !< 6 \r\n"));
  EXPECT_TRUE(bench.log.has("ui RX TEST NOK"));
}

TEST(GainTxRx, TxLimitsAndUnavailableSignal) {
  Bench beyond;
  // Puts the first figure one beyond the upper limit of 20 and the second exactly on the lower
  // limit of -20.
  beyond.lg.text = common::replace_all(beyond.lg.text, "txdco: 12;-5;3,", "txdco: 21;-20;3,");
  EXPECT_EQ(rf::rf_test_txtest(beyond.context, beyond.lg), 1);
  EXPECT_TRUE(beyond.log.has("3 Part failure in TXDCO : #0 ,-20 !< 21 !< 20 \n\r"));
  EXPECT_FALSE(beyond.log.has("3 Part failure in TXDCO : #1 ,-20 !< -20 !< 20 \n\r"));  // the limit itself passes
  EXPECT_TRUE(beyond.log.has("ui TX TEST NOK"));

  Bench weak;
  weak.lg.text =
      common::replace_all(weak.lg.text, "fb_rx_num: 10,10,10,10,10,10,10,10,", "fb_rx_num: 9,9,4,10,10,10,10,10,");
  weak.lg.text = common::replace_all(weak.lg.text, "fb_rx_num_sum: 10,10,10,10,10,10,\r\n", "");
  EXPECT_EQ(rf::rf_test_txtest(weak.context, weak.lg), 1);  // the first two of eight counts are dropped: 4
  EXPECT_TRUE(weak.log.has("3 unavailable signal"));
  // The measured offset of 5 is not reported: without a usable signal the row carries 0. That row
  // still says PASS, so the failure shows in the return value and the log.
  EXPECT_EQ(weak.context.rf_item_list[0], (ItemRow{"FREQ_OFFSET", "0", "-10.0", "10.0", "PASS"}));
}

TEST(GainTxRx, EveryBlockLogsItsLimitsThenItsFailures) {
  Bench bench(false);  // every RSSI figure judged, as for KAV100
  // Pushes six figures out of their limits. The two txp_result figures belong to different tests:
  // TX judges the first (60, below 70) and RX the second (95, above 90). The first RSSI figures
  // stay at -45 and -47, so the difference of -2 still passes.
  for (const auto& [from, to] : std::initializer_list<std::pair<const char*, const char*>>{
           {"FREQ_OFFSET,5,", "FREQ_OFFSET,50,"},
           {"txp_result: 78,80,", "txp_result: 60,95,"},
           {"txdc_dig: 1;2;", "txdc_dig: 1;200;"},
           {"fb_rxrssi: -45,-40,", "fb_rxrssi: -45,-20,"},
           {"dut_rxrssi: -47,-42,-49,", "dut_rxrssi: -47,-42,-70,"},
       }) {
    bench.lg.text = common::replace_all(bench.lg.text, from, to);
  }
  EXPECT_EQ(rf::rf_test_txtest(bench.context, bench.lg), 1);
  EXPECT_EQ(rf::rf_test_rxtest(bench.context, bench.lg), 1);
  // A limits line comes before each judged figure, and a failure line directly after the limits of
  // its figure. FREQ_OFFSET therefore logs its limits three times, with the failure of figure #0
  // after the first. The leading number is the log type, which differs between the blocks.
  const std::vector<std::string> expected{
      "3 start tx test",
      "3 \"TEST ITEM:",
      "3 TX TEST BEGIN",
      "1 fb_rx_num \t[[5.0], [1000.0]]\n",
      "2 FREQ_OFFSET \t-10~10\n",
      "3 Part failure in FREQ_OFFSET : #0 ,-10 !< 50 !< 10 \n\r",
      "2 FREQ_OFFSET \t-10~10\n",
      "2 FREQ_OFFSET \t-10~10\n",
      "2 TXP_RES \t70~90\n",
      "3 Part failure in TXP_RES[tx] : #0 ,70 !< 60 !< 90 \n\r",
      "2 TXDCO \t-20~20\n",
      "2 TXDCO \t-20~20\n",
      "2 TXDCO \t-20~20\n",
      "2 txdc_dig \t0~5\n",
      "2 txdc_dig \t0~5\n",
      "3 Part failure in txdc_dig : #1 ,0 !< 200 !< 5 \n\r",
      "2 txdc_dig \t0~5\n",
      "3 TX TEST FAIL",
      "ui TX TEST NOK",
      "3 start rx test",
      "3 RX TEST BEGIN",
      "1 dut_rx_num \t5~1000\n",
      "2 TXP_RES_1 \t70~90\n",
      "3 Part failure in TXP_RES[rx] : #1 ,70 !< 95 !< 90 \n\r",
      "2 fb_rxrssi \t-60~-30\n",
      "2 fb_rxrssi \t-60~-30\n",
      "3 Part failure in FB_RXRSSI[1] res: -60 !< -20 !< -30 \r\n",
      "2 fb_rxrssi \t-60~-30\n",
      "3 dut_rxrssi \t-60~-30\n",
      "3 dut_rxrssi \t-60~-30\n",
      "3 dut_rxrssi \t-60~-30\n",
      "3 Part failure in DUT_RXRSSI[2] res: -60 !< -70 !< -30 \r\n",
      "1 rssi_diff \t-6~6\n",
      "3 RX TEST NOK",
      "ui RX TEST NOK",
  };
  // Compares the complete list, so an extra, missing or reordered line fails as well.
  EXPECT_EQ(bench.log.lines, expected);
}

TEST(GainTxRx, GainWord) {
  Bench high;
  // 0x34 is above the upper limit of 0x30; the row keeps the figure and the limits as hex text.
  high.lg.text = common::replace_all(high.lg.text, "rf_gain=0x24", "rf_gain=0x34");
  EXPECT_EQ(rf::rf_gain_test(high.context, high.lg), 1);
  EXPECT_EQ(high.context.rf_item_list[0], (ItemRow{"RF GAIN", "0x34", "0x10", "0x30", "FAIL"}));
  EXPECT_TRUE(high.log.has("3 RF GAIN TEST FAIL"));

  Bench late;  // a gain line past the first ten lines is not judged
  late.lg.text = "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nrf_gain_cal: idx=0, rf_gain=0xff\n";
  // With no gain line found there is nothing to judge, which counts as passed and adds no row,
  // although 0xff would be out of limits.
  EXPECT_EQ(rf::rf_gain_test(late.context, late.lg), 0);
  EXPECT_TRUE(late.context.rf_item_list.empty());
}

TEST(GainTxRx, MissingRequiredItems) {
  Bench bench;
  // The context refers to this dictionary, so the erased entries are missing for the tests below.
  // Both tests handle this themselves and return 1, unlike the missing TXDCO limits in the next
  // test, which throw.
  bench.dict.erase("fb_rx_num");
  bench.dict.erase("dut_rx_num");
  EXPECT_EQ(rf::rf_test_txtest(bench.context, bench.lg), 1);
  EXPECT_TRUE(bench.log.has("ui TX TEST EXCEPTION"));
  EXPECT_EQ(rf::rf_test_rxtest(bench.context, bench.lg), 1);
  EXPECT_TRUE(bench.log.has("3 RX TEST EXCEPTION"));
  EXPECT_EQ(bench.log.lines.back(), "ui RX TEST NOK");
}

TEST(GainTxRx, ErrorsLeaveTheTests) {
  Bench early;
  early.lg.text = "FREQ_OFFSET,5,-3,2,\nfb_rx_num: 10,10,\n";
  EXPECT_THROW(rf::rf_test_txtest(early.context, early.lg), rf::RfItemError);
  Bench no_txdco;
  no_txdco.dict.erase("TXDCO");
  EXPECT_THROW(rf::rf_test_txtest(no_txdco.context, no_txdco.lg), rf::RfItemError);
  Bench text_limit;
  // A limit held as text is not converted to a number, even when the text reads as one.
  text_limit.dict["TXP_RES"].upper[0] = CellValue::of_text("90");
  EXPECT_THROW(rf::rf_test_txtest(text_limit.context, text_limit.lg), rf::RfItemError);
  Bench bad_figure;
  // RX judges the second figure of this line, 80, yet a first figure that is no number still makes
  // it throw.
  bad_figure.lg.text = common::replace_all(bad_figure.lg.text, "txp_result: 78,", "txp_result: 7x,");
  EXPECT_THROW(rf::rf_test_rxtest(bad_figure.context, bad_figure.lg), rf::RfItemError);
}

}  // namespace
