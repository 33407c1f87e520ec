/*
 * Judges the gain, transmit and receive lines of a captured RF self-test. Each test picks lines by
 * keyword, cuts whole numbers out of them and, but for the gain test, passes them to check_figure,
 * which logs the limits, adds a report row and clears the test's flag on a failure. The flags
 * tx_test_res and rx_test_res are 1 while all is well, whereas the functions return 0 for a pass.
 * A malformed line or a missing limit throws RfItemError, which is not caught here.
 */
#include "rf/rf_gain_tx_rx.h"

#include <algorithm>
#include <cmath>

#include "common/numbers.h"
#include "common/text_util.h"
#include "rf/rf_text.h"

namespace rf {

namespace {

std::vector<std::string> first_lines(const std::string& text, std::size_t count) {
  auto lines = common::split(text, '\n');
  if (lines.size() > count) lines.resize(count);
  return lines;
}

// Counts from the end of the capture; a shorter text comes back with all its lines.
std::vector<std::string> last_lines(const std::string& text, std::size_t count) {
  auto lines = common::split(text, '\n');
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return lines;
}

// Throws instead of skipping, so one damaged figure ends the whole test rather than shifting the
// later figures onto the wrong limits.
long long whole(const std::string& text) {
  const auto value = common::parse_whole(text);
  if (!value) throw RfItemError("not a whole number: '" + text + "'");
  return *value;
}

std::vector<long long> wholes(const std::vector<std::string>& fields) {
  std::vector<long long> out;
  for (const auto& field : fields) out.push_back(whole(field));
  return out;
}

// The fields between the first and the last ",".
std::vector<long long> between_commas(const std::string& line) {
  const auto fields = common::split(line, ',');
  // Without two commas nothing lies between them; the caller then gets no figures and judges none.
  // "X,12,-3,Y" gives 12 and -3.
  if (fields.size() < 3) return {};
  return wholes(std::vector<std::string>(fields.begin() + 1, fields.end() - 1));
}

// The text after the first ":", split at ",", less the piece after the last ",".
std::vector<long long> after_colon(const std::string& line) {
  const auto colon = line.find(':');
  if (colon == std::string::npos) throw RfItemError("line without ':': " + line);
  auto fields = common::split(line.substr(colon + 1), ',');
  // A figure counts only when a comma follows it: "txp_result:52,48," and a CR give 52 and 48, and
  // the CR goes with the dropped piece. A line with no comma after its colon gives an empty list,
  // which callers must check before taking figures[0].
  fields.pop_back();
  return wholes(fields);
}

// Element k of an item's lower or upper list, which must be a number.
double limit(const RfContext& ui_obj, const std::string& item, bool upper, std::size_t k) {
  // The index is the figure's position in its line, so a line with more figures than the workbook
  // has limits ends in an exception, as does a text cell.
  const ThresholdEntry* entry = ui_obj.THRESHOLD_DICT.find(item);
  if (!entry) throw RfItemError("the workbook has no " + item);
  const auto& list = upper ? entry->upper : entry->lower;
  if (k >= list.size()) throw RfItemError(item + " has no limit #" + std::to_string(k));
  if (list[k].kind != CellValue::Kind::number)
    throw RfItemError(item + " limit #" + std::to_string(k) + " is no number");
  return list[k].number;
}

// A limit in a "%d" field: cut toward zero.
long long cut(double value) {
  // For log lines only; the comparisons use the uncut limit. A limit of -3.7 is shown as -3, and
  // 3.7 as 3.
  return static_cast<long long>(std::trunc(value));
}

std::uint64_t hex_value(const std::string& text) {
  const auto value = common::parse_hex(text);
  if (!value) throw RfItemError("not a hexadecimal number: '" + text + "'");
  return *value;
}

// How a failure line names figure k: "NAME : #k ," and LF CR at its end, or
// "NAME[k] res: " and CR LF, as the two kinds of block have always logged.
enum class FailureForm { numbered, indexed };

// A block of the TX or RX test: the limits line it logs and how it reports
// each figure.
struct FigureCheck {
  std::string label;      // of the limits line
  common::LogType level;  // of the limits line
  std::string item;       // the thresholds entry
  std::string row;        // the report row
  // Name in the failure line. It can differ from the item, as TXP_RES[tx] and TXP_RES[rx] share
  // one thresholds entry.
  std::string failure_name;
  FailureForm form;
};

// Logs the limits of element k of the check's item, then judges figure
// `value` against them and adds the row; a figure outside logs the failure
// line and clears `result`.
void check_figure(RfContext& ui_obj, const FigureCheck& check, std::size_t k, long long value, int& result) {
  // Both limits are fetched before any output, so a missing one throws without leaving a limits
  // line or a row behind.
  const double low = limit(ui_obj, check.item, false, k);
  const double high = limit(ui_obj, check.item, true, k);
  ui_obj.log.l_print(check.level, common::format_text("%s \t%lld~%lld\n", check.label.c_str(), cut(low), cut(high)));
  txt_rpt_append(ui_obj, check.row, value, low, high);
  if (value >= low && value <= high) return;
  // Only ever cleared here, never set back to 1, so a later good figure cannot hide an earlier
  // failure.
  result = 0;
  const char* name = check.failure_name.c_str();
  const int index = static_cast<int>(k);
  ui_obj.log.l_print(common::LogType::log,
                     check.form == FailureForm::numbered
                         ? common::format_text("Part failure in %s : #%d ,%lld !< %lld !< %lld \n\r", name, index,
                                               cut(low), value, cut(high))
                         : common::format_text("Part failure in %s[%d] res: %lld !< %lld !< %lld \r\n", name, index,
                                               cut(low), value, cut(high)));
}

const FigureCheck kFreqOffset{"FREQ_OFFSET", common::LogType::result, "FREQ_OFFSET",
                              "FREQ_OFFSET", "FREQ_OFFSET",           FailureForm::numbered};
// The TX and RX checks read the same TXP_RES limits: TX judges figure 0 against element 0, RX
// figure 1 against element 1.
const FigureCheck kTxpResTx{"TXP_RES",   common::LogType::result, "TXP_RES",
                            "TXP_RES_0", "TXP_RES[tx]",           FailureForm::numbered};
const FigureCheck kTxpResRx{"TXP_RES_1", common::LogType::result, "TXP_RES",
                            "txp_res_1", "TXP_RES[rx]",           FailureForm::numbered};
const FigureCheck kFbRssi{"fb_rxrssi", common::LogType::result, "fb_rxrssi", "FB_RXRSSI",
                          "FB_RXRSSI", FailureForm::indexed};
// Unlike the other fixed checks, this one sends its limits line to the plain log level and not to
// the result level.
const FigureCheck kDutRssi{"dut_rxrssi", common::LogType::log, "dut_rxrssi",
                           "DUT_RXRSSI", "DUT_RXRSSI",         FailureForm::indexed};

// A limits list as the log shows it: numbers bare, texts quoted.
std::string limit_list_text(const std::vector<CellValue>& list) {
  std::vector<std::string> texts;
  for (const CellValue& cell : list) {
    texts.push_back(cell.kind == CellValue::Kind::number ? number_text(cell.number) : quoted(limit_text(cell)));
  }
  return "[" + common::join(texts, ", ") + "]";
}

// The frequency offsets of a TX test, judged only when the feedback receiver
// counted more than four frames (`counts`, from the fb_rx_num line before).
void tx_freq_offset_line(RfContext& ui_obj, const std::string& line, const std::vector<long long>& counts) {
  // The frame counts come from an earlier line, so the order of lines in the capture matters.
  if (counts.empty()) throw RfItemError("a FREQ_OFFSET line before any fb_rx_num line");
  const auto figures = between_commas(line);
  // Exactly 4 frames are still too few; from 5 on, each offset is judged against the limits of its
  // own position.
  if (counts[0] > 4) {
    for (std::size_t k = 0; k < figures.size(); ++k)
      check_figure(ui_obj, kFreqOffset, k, figures[k], ui_obj.tx_test_res);
    return;
  }
  // Too few frames: the offsets are not judged, and a row with 0 takes their place. That row is
  // compared like any other, so the test fails by the flag set below and not by the row's result.
  txt_rpt_append(ui_obj, "FREQ_OFFSET", 0, limit(ui_obj, "FREQ_OFFSET", false, 0),
                 limit(ui_obj, "FREQ_OFFSET", true, 0));
  ui_obj.tx_test_res = 0;
  ui_obj.log.l_print(common::LogType::log, "unavailable signal");
}

// A TX DC line ("txdco" or "txdc_dig"): its figures between the separators.
void tx_dc_line(RfContext& ui_obj, const std::string& line) {
  // The name chosen here is also the thresholds entry, so the workbook must have limits under
  // exactly this spelling.
  const std::string item = line.find("txdco") != std::string::npos ? "TXDCO" : "txdc_dig";
  std::string cleaned;
  for (char c : line) {
    // Brings the different separators down to commas for between_commas: "txdco: 5, 7; 9;" becomes
    // "txdco,5,7,9," and gives 5, 7 and 9. Without a closing separator the last figure would be
    // dropped.
    if (c == ':' || c == ';') {
      cleaned += ',';
    } else if (c != ' ' && c != '\r') {
      cleaned += c;
    }
  }
  const auto figures = between_commas(cleaned);
  const FigureCheck check{item, common::LogType::result, item, item, item, FailureForm::numbered};
  for (std::size_t k = 0; k < figures.size(); ++k) check_figure(ui_obj, check, k, figures[k], ui_obj.tx_test_res);
}

}  // namespace

void txt_rpt_append(RfContext& ui_obj, const std::string& item, long long value, double thres_l, double thres_h) {
  const std::string result = value < thres_l || value > thres_h ? "FAIL" : "PASS";
  // This one item is reported in hexadecimal; its value and limits are whole numbers that came in
  // as hexadecimal text.
  if (item == "RF GAIN") {
    ui_obj.rf_item_list.push_back({item, common::hex_text(static_cast<std::uint64_t>(value)),
                                   common::hex_text(static_cast<std::uint64_t>(thres_l)),
                                   common::hex_text(static_cast<std::uint64_t>(thres_h)), result});
    return;
  }
  ui_obj.rf_item_list.push_back({item, std::to_string(value), number_text(thres_l), number_text(thres_h), result});
}

int rf_gain_test(RfContext& ui_obj, const CaptureResult& lg) {
  ui_obj.log.l_print(common::LogType::log, "start rf gain test");
  const ThresholdEntry* entry = ui_obj.THRESHOLD_DICT.find("RF_GAIN");
  // A workbook without gain limits means there is nothing to judge, which counts as a pass.
  if (!entry) return 0;
  // Every rf_gain line among the first ten is judged, up to the first value outside the limits,
  // which ends the test.
  for (const std::string& line : first_lines(lg.text, 10)) {
    if (line.find("rf_gain") == std::string::npos) continue;
    const auto fields = common::split(line, ',');
    if (fields.size() < 2 || fields[1].find('=') == std::string::npos) {
      throw RfItemError("rf_gain line without its value: " + line);
    }
    // The value follows the first "=" of the second field: "rf_gain,reg=3f,1" gives 3f, which is
    // 63.
    const std::uint64_t value = hex_value(fields[1].substr(fields[1].find('=') + 1));
    auto hex_limit = [&](const std::vector<CellValue>& list) {
      if (list.empty()) throw RfItemError("RF_GAIN has no limit #0");
      // The digits are read as base 16, so the text "10" means 16; a number cell is refused.
      if (list[0].kind != CellValue::Kind::text) throw RfItemError("RF_GAIN limit #0 is no hexadecimal text");
      return hex_value(list[0].text);
    };
    const std::uint64_t low = hex_limit(entry->lower);
    const std::uint64_t high = hex_limit(entry->upper);
    txt_rpt_append(ui_obj, "RF GAIN", static_cast<long long>(value), static_cast<double>(low),
                   static_cast<double>(high));
    // Compares the integers themselves; the doubles passed above serve the report row only.
    if (value < low || value > high) {
      ui_obj.log.l_print(common::LogType::log, "RF GAIN TEST FAIL");
      return 1;
    }
  }
  ui_obj.log.l_print(common::LogType::log, "RF GAIN TEST OK");
  ui_obj.log.ui_print("RF GAIN TEST OK");
  return 0;
}

int rf_test_txtest(RfContext& ui_obj, const CaptureResult& lg) {
  ui_obj.log.l_print(common::LogType::log, "start tx test");
  ui_obj.log.l_print(common::LogType::log, "\"TEST ITEM:");
  // Starts as passed; the checks below can only clear it.
  ui_obj.tx_test_res = 1;
  const ThresholdEntry* counts_entry = ui_obj.THRESHOLD_DICT.find("fb_rx_num");
  if (!counts_entry) {
    ui_obj.log.ui_print("TX TEST EXCEPTION");
    ui_obj.log.ui_print("TX TEST NOK");
    return 1;
  }
  ui_obj.log.l_print(common::LogType::log, "TX TEST BEGIN");
  // These limits are logged for reference. No count is compared with them; the counts only decide
  // whether the offsets can be judged.
  ui_obj.log.l_print(common::LogType::param, "fb_rx_num \t[" + limit_list_text(counts_entry->lower) + ", " +
                                                 limit_list_text(counts_entry->upper) + "]\n");

  std::vector<long long> counts;
  // The branches exclude each other, so a line serves the first keyword it matches.
  for (const std::string& line : last_lines(lg.text, 20)) {
    if (line.find("FREQ_OFFSET") != std::string::npos) {
      tx_freq_offset_line(ui_obj, line, counts);
    } else if (line.find("txp_result") != std::string::npos) {
      const auto figures = after_colon(line);
      if (figures.empty()) throw RfItemError("txp_result line without figures");
      check_figure(ui_obj, kTxpResTx, 0, figures[0], ui_obj.tx_test_res);
    } else if (line.find("fb_rx_num") != std::string::npos) {
      counts = after_colon(line);
      // With more than six counts the first two are dropped, so that counts[0] is the third:
      // 0,0,8,8,8,8,8 becomes 8,8,8,8,8 and passes the test for more than four frames.
      if (counts.size() > 6) counts.erase(counts.begin(), counts.begin() + 2);
    } else if (line.find("txdco") != std::string::npos || line.find("txdc_dig") != std::string::npos) {
      tx_dc_line(ui_obj, line);
    }
  }
  if (ui_obj.tx_test_res == 1) {
    ui_obj.log.l_print(common::LogType::log, "TX TEST OK");
    ui_obj.log.ui_print("TX TEST OK");
    return 0;
  }
  ui_obj.log.l_print(common::LogType::log, "TX TEST FAIL");
  ui_obj.log.ui_print("TX TEST NOK");
  return 1;
}

int rf_test_rxtest(RfContext& ui_obj, const CaptureResult& lg) {
  ui_obj.log.l_print(common::LogType::log, "start rx test");
  ui_obj.rx_test_res = 1;
  if (!ui_obj.THRESHOLD_DICT.find("dut_rx_num")) {
    ui_obj.log.l_print(common::LogType::log, "RX TEST EXCEPTION");
    ui_obj.log.ui_print("RX TEST NOK");
    return 1;
  }
  ui_obj.log.l_print(common::LogType::log, "RX TEST BEGIN");
  // Logged only, like the TX counts, but both limits must be numbers: limit() throws on a text
  // cell.
  ui_obj.log.l_print(common::LogType::param,
                     common::format_text("dut_rx_num \t%lld~%lld\n", cut(limit(ui_obj, "dut_rx_num", false, 0)),
                                         cut(limit(ui_obj, "dut_rx_num", true, 0))));
  const bool strongest_only = ui_obj.family.strongest_rssi_only;
  // Both hold the first figure of their latest line, for the difference below. The fb_rxrssi line
  // has to come before dut_rxrssi: until then first_fb is -1, and a DUT figure of 40 would give a
  // difference of 41.
  long long first_fb = -1, first_dut = -1;
  for (const std::string& line : last_lines(lg.text, 20)) {
    if (line.find("fb_rxrssi") != std::string::npos) {
      auto figures = after_colon(line);
      if (figures.empty()) throw RfItemError("fb_rxrssi line without figures");
      // Saved before the list is cut to its strongest figure, because the difference uses the
      // first one. Of 40, 55 and 47 the family flag leaves 55 to be judged, while first_fb stays
      // 40.
      const long long first = figures[0];
      // The one figure left sits at position 0, so it is judged against the first limits whatever
      // its place in the line was.
      if (strongest_only) figures = {*std::max_element(figures.begin(), figures.end())};
      for (std::size_t k = 0; k < figures.size(); ++k) check_figure(ui_obj, kFbRssi, k, figures[k], ui_obj.rx_test_res);
      first_fb = first;
    }
    if (line.find("dut_rxrssi") != std::string::npos) {
      auto figures = after_colon(line);
      if (figures.empty()) throw RfItemError("dut_rxrssi line without figures");
      first_dut = figures[0];
      if (strongest_only) figures = {*std::max_element(figures.begin(), figures.end())};
      for (std::size_t k = 0; k < figures.size(); ++k) {
        check_figure(ui_obj, kDutRssi, k, figures[k], ui_obj.rx_test_res);
      }
      // The difference is judged here, once per dut_rxrssi line, and not after the loop; without
      // such a line it is not judged at all.
      const double low = limit(ui_obj, "rssi_diff", false, 0);
      const double high = limit(ui_obj, "rssi_diff", true, 0);
      ui_obj.log.l_print(common::LogType::param, common::format_text("rssi_diff \t%lld~%lld\n", cut(low), cut(high)));
      const long long diff = first_dut - first_fb;
      // A difference outside its limits fails the test and is logged, but it adds no report row,
      // unlike the figures that go through check_figure.
      if (diff < low || diff > high) {
        ui_obj.rx_test_res = 0;
        ui_obj.log.l_print(
            common::LogType::log,
            common::format_text("Part failure in RSSI res: FB: %lld ; DUT: %lld, %lld !< %lld !< %lld \r\n", first_fb,
                                first_dut, cut(low), diff, cut(high)));
      }
    }
    if (line.find("txp_result") != std::string::npos) {
      const auto figures = after_colon(line);
      if (figures.size() < 2) throw RfItemError("txp_result line without a second figure");
      // The second figure of the line; the first one belongs to the TX test.
      check_figure(ui_obj, kTxpResRx, 1, figures[1], ui_obj.rx_test_res);
    }
  }
  if (ui_obj.rx_test_res == 1) {
    ui_obj.log.l_print(common::LogType::log, "RX TEST OK");
    ui_obj.log.ui_print("RX TEST OK");
    return 0;
  }
  ui_obj.log.l_print(common::LogType::log, "RX TEST NOK");
  ui_obj.log.ui_print("RX TEST NOK");
  return 1;
}

}  // namespace rf
