/*
 * Tests how self-test text becomes a record of figure lists by item name. A table of short texts
 * pins down one parsing rule at a time; further tests cover the end markers, the lines that must
 * throw and two complete sample logs. Whether a figure is kept as an integer or as text is part of
 * what is compared.
 */
#include "rf/rf_log_parse.h"

#include <gtest/gtest.h>

namespace {

using rf::Figure;
using rf::FigureList;
using rf::parse_log_text;
using Lists = std::vector<FigureList>;

struct Rule {
  const char* lines;
  const char* name;
  Lists expected;
};

TEST(LogParse, Rules) {
  using S = std::string;
  // Figures after "=" become integers where they can, while those after ":" stay text with their
  // leading blank. In the TXIQ line, figures are regrouped by position, so "10,-3; 11,-2" gives
  // {10, 11} and {-3, -2}. TX_VDD33_DIFF uses the first vdd33 line: 3302 - 3288 = 14 and 3302 -
  // 3290 = 12, and the later 3000 has no effect. RXIQ_TEST_5M_diff is the -5M figures minus the 5M
  // figures: 21 - 20 and -3 - (-4), both 1.
  const Rule rules[] = {
      {"vdd33=3300\r\n", "vdd33", {{3300LL}}},
      {"RX_NOISEFLOOR: -380, -378\r\n", "RX_NOISEFLOOR", {{S(" -380"), S(" -378")}}},
      {"TXIQ: 10,-3; 11,-2\r\n", "TXIQ", {{S(" 10"), S(" 11")}, {S("-3"), S("-2")}}},
      {"wifi_init_time: 850us\r\n", "wifi_init_time", {{S(" 850")}}},
      {"FREQ_OFFSET: 5PPM\r\n", "FREQ_OFFSET", {{S(" 5")}}},
      {"rx_para_cal: _1=12, _2=x3, _3=-4\r\n", "rx_para_cal", {{12LL, S("x3"), -4LL}}},
      {"rc_cal_dout: 45, 46; 47\r\n", "rc_cal_dout", {{S(" 45"), S(" 46")}}},  // plain: first group only
      {"cal_rf_ana_gain: a=1=2, b, c= 7 \r\n", "cal_rf_ana_gain", {{1LL, 7LL}}},
      {"TX_VDD33=3288\r\n", "TX_VDD33_DIFF", {{12LL}}},  // 3300 without a vdd33 line
      {"vdd33=3302\r\nTX_VDD33=3288\r\nvdd33=3000\r\nTX_VDD33=3290\r\n", "TX_VDD33_DIFF", {{14LL}, {12LL}}},
      {"TX_VDD33=3288\r\n", "TX_VDD33", {{3288LL}}},
      // ends stripped one after the other: the blank before ";" stays
      {"fb_rx_num: 10,10,10,\r\nrssi: -52 ;,\r\n", "rssi", {{S(" -52 ")}}},
      {"[debug   ]:rssi: -52\r\n", "rssi", {}},
      {"RXIQ_TEST_-5M: 21, -3\r\nRXIQ_TEST_5M: 20, -4\r\nMODULE_TEST EDN!!!\r\n",
       "RXIQ_TEST_5M_diff",
       {{S("1")}, {S("1")}}},
      {"rssi: -1\r\nPRINT START_RETRY\r\nrssi: -2\r\nPRINT START_RETRY\r\nrssi: -3\r\n", "rssi", {{S(" -3")}}},
      {"PRINT START_RETRY\r\nrssi: -3\r\nPRINT START_RETRY", "rssi", {{S(" -3")}}},  // the marker on the last line
      {"wi_pad 0 and ri_pad 4: 7\r\n", "wi_pad 0 and ri_pad 4", {{S(" 7")}}},
  };
  for (const Rule& rule : rules) {
    const rf::ParsedLog parsed = parse_log_text(rule.lines);
    // A recognised name without a matching line is still looked up here and has an empty list, as
    // in the case where "[debug   ]:" stands before rssi.
    EXPECT_EQ(parsed.record.at(rule.name), rule.expected) << rule.lines;
  }
}

TEST(LogParse, EndMarkers) {
  // A text with a readable figure still counts as empty when it has no end marker.
  EXPECT_TRUE(parse_log_text("rssi: -52\r\n").empty());
  // Both spellings of the marker count, and a trailing ",;" is stripped before the comparison.
  EXPECT_EQ(parse_log_text("MODULE_TEST END!!!\r\nMODULE_TEST EDN!!!,;\r\n").end_markers, 2);
  EXPECT_TRUE(parse_log_text("MODULE_TEST EDN!!! ;\r\n").empty());     // the blank is not stripped after ";"
  EXPECT_TRUE(parse_log_text("MODULE_TEST EDN!!! done\r\n").empty());  // equal, not contained
  // The marker stands before the retry line and is discarded with the earlier attempt.
  EXPECT_TRUE(parse_log_text("MODULE_TEST EDN!!!\r\nPRINT START_RETRY\r\nrssi: 1\r\n").empty());
}

TEST(LogParse, Errors) {
  // A wrong separator, a missing or unreadable number, or groups of unequal length (two figures,
  // then one) must throw and not leave a gap in the record.
  const char* cases[] = {
      "TX_VDD33: 3288\r\n",
      "TX_VDD33\r\n",
      "TX_VDD33=abc\r\n",
      "vdd33=3v\r\nTX_VDD33=3288\r\n",
      "TXDC: 1,2; 3\r\n",
      "RXIQ_TEST_-5M=21\r\nRXIQ_TEST_5M=20\r\nMODULE_TEST EDN!!!\r\n",
      "RXIQ_TEST_-5M: x, -3\r\nRXIQ_TEST_5M: 20, -4\r\nMODULE_TEST EDN!!!\r\n",
  };
  for (const char* text : cases) EXPECT_THROW(parse_log_text(text), std::runtime_error) << text;
}

TEST(LogParse, SharedSamples) {
  const rf::ParsedLog kav200 = rf::read_log_data(KAV_SOURCE_DIR "/tests/fixtures/rf/kav200_selftest.log");
  EXPECT_EQ(kav200.end_markers, 1);
  // The record has an entry for each recognised name, including those the log does not mention.
  EXPECT_EQ(kav200.record.size(), rf::recognised_names().size());
  EXPECT_EQ(rf::recognised_names().size(), 88u);
  EXPECT_EQ(kav200.record.at("TX_VDD33_DIFF"), (Lists{{14LL}}));
  EXPECT_EQ(kav200.record.at("RXIQ_TEST_5M_diff"), (Lists{{std::string("1")}, {std::string("1")}}));
  EXPECT_EQ(kav200.record.at("vdd33"), (Lists{{3302LL}}));
  const rf::ParsedLog kav100 = rf::read_log_data(KAV_SOURCE_DIR "/tests/fixtures/rf/kav100_selftest.log");
  EXPECT_EQ(kav100.end_markers, 1);
  // A log file that is missing is an error, unlike a text without an end marker, which parses and
  // gives an empty result.
  EXPECT_THROW(rf::read_log_data(KAV_SOURCE_DIR "/tests/fixtures/rf/missing.log"), std::exception);
}

}  // namespace
