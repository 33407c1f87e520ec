#include "rf/rf_gain_tx_rx.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

std::vector<std::string> last_lines(const std::string& text, std::size_t count) {
  auto lines = common::split(text, '\n');
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return lines;
}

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
  if (fields.size() < 3) return {};
  return wholes(std::vector<std::string>(fields.begin() + 1, fields.end() - 1));
}

// The text after the first ":", split at ",", less the piece after the last ",".
std::vector<long long> after_colon(const std::string& line) {
  const auto colon = line.find(':');
  if (colon == std::string::npos) throw RfItemError("line without ':': " + line);
  auto fields = common::split(line.substr(colon + 1), ',');
  fields.pop_back();
  return wholes(fields);
}

// Element k of an item's lower or upper list, which must be a number.
double limit(const RfContext& ui_obj, const std::string& item, bool upper, std::size_t k) {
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
  return static_cast<long long>(std::trunc(value));
}

unsigned long long hex_value(const std::string& text) {
  std::string digits = common::strip(text);
  if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits.erase(0, 2);
  if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw RfItemError("not a hexadecimal number: '" + text + "'");
  }
  return std::stoull(digits, nullptr, 16);
}

std::string hex_text(unsigned long long value) {
  return common::format_text("0x%llx", value);
}

// Judges figure `value` against element k of `item` and adds the row; a
// figure outside logs the failure line and clears `result`.
void judge(RfContext& ui_obj, const std::string& item, const std::string& row, std::size_t k, long long value,
           int& result, const std::string& failure) {
  const double low = limit(ui_obj, item, false, k);
  const double high = limit(ui_obj, item, true, k);
  txt_rpt_append(ui_obj, row, value, low, high);
  if (value < low || value > high) {
    result = 0;
    ui_obj.log.l_print(3, common::format_text(failure.c_str(), static_cast<int>(k), cut(low), value, cut(high)));
  }
}

}  // namespace

void txt_rpt_append(RfContext& ui_obj, const std::string& item, long long value, double thres_l, double thres_h) {
  const std::string result = value < thres_l || value > thres_h ? "FAIL" : "PASS";
  if (item == "RF GAIN") {
    ui_obj.rf_item_list.push_back({item, hex_text(static_cast<unsigned long long>(value)),
                                   hex_text(static_cast<unsigned long long>(thres_l)),
                                   hex_text(static_cast<unsigned long long>(thres_h)), result});
    return;
  }
  ui_obj.rf_item_list.push_back({item, std::to_string(value), number_text(thres_l), number_text(thres_h), result});
}

int rf_gain_test(RfContext& ui_obj, const CaptureResult& lg) {
  ui_obj.log.l_print(3, "start rf gain test");
  const ThresholdEntry* entry = ui_obj.THRESHOLD_DICT.find("RF_GAIN");
  if (!entry) return 0;
  for (const std::string& line : first_lines(lg.text, 10)) {
    if (line.find("rf_gain") == std::string::npos) continue;
    const auto fields = common::split(line, ',');
    if (fields.size() < 2 || fields[1].find('=') == std::string::npos) {
      throw RfItemError("rf_gain line without its value: " + line);
    }
    const unsigned long long value = hex_value(fields[1].substr(fields[1].find('=') + 1));
    auto hex_limit = [&](const std::vector<CellValue>& list) {
      if (list.empty()) throw RfItemError("RF_GAIN has no limit #0");
      if (list[0].kind != CellValue::Kind::text) throw RfItemError("RF_GAIN limit #0 is no hexadecimal text");
      return hex_value(list[0].text);
    };
    const unsigned long long low = hex_limit(entry->lower);
    const unsigned long long high = hex_limit(entry->upper);
    txt_rpt_append(ui_obj, "RF GAIN", static_cast<long long>(value), static_cast<double>(low),
                   static_cast<double>(high));
    if (value < low || value > high) {
      ui_obj.log.l_print(3, "RF GAIN TEST FAIL");
      return 1;
    }
  }
  ui_obj.log.l_print(3, "RF GAIN TEST OK");
  ui_obj.log.ui_print("RF GAIN TEST OK");
  return 0;
}

int rf_test_txtest(RfContext& ui_obj, const CaptureResult& lg) {
  ui_obj.log.l_print(3, "start tx test");
  ui_obj.log.l_print(3, "\"TEST ITEM:");
  ui_obj.tx_test_res = 1;
  const ThresholdEntry* counts_entry = ui_obj.THRESHOLD_DICT.find("fb_rx_num");
  if (!counts_entry) {
    ui_obj.log.ui_print("TX TEST EXCEPTION");
    ui_obj.log.ui_print("TX TEST NOK");
    return 1;
  }
  ui_obj.log.l_print(3, "TX TEST BEGIN");
  auto list_text = [](const std::vector<CellValue>& list) {
    std::string out = "[";
    for (std::size_t k = 0; k < list.size(); ++k) {
      out += (k ? ", " : "") +
             (list[k].kind == CellValue::Kind::number ? number_text(list[k].number) : quoted(limit_text(list[k])));
    }
    return out + "]";
  };
  ui_obj.log.l_print(1,
                     "fb_rx_num \t[" + list_text(counts_entry->lower) + ", " + list_text(counts_entry->upper) + "]\n");

  std::vector<long long> counts;
  for (const std::string& line : last_lines(lg.text, 20)) {
    if (line.find("FREQ_OFFSET") != std::string::npos) {
      if (counts.empty()) throw RfItemError("a FREQ_OFFSET line before any fb_rx_num line");
      const auto figures = between_commas(line);
      if (counts[0] > 4) {
        for (std::size_t k = 0; k < figures.size(); ++k) {
          ui_obj.log.l_print(
              2, common::format_text("FREQ_OFFSET \t%lld~%lld\n", cut(limit(ui_obj, "FREQ_OFFSET", false, k)),
                                     cut(limit(ui_obj, "FREQ_OFFSET", true, k))));
          judge(ui_obj, "FREQ_OFFSET", "FREQ_OFFSET", k, figures[k], ui_obj.tx_test_res,
                "Part failure in FREQ_OFFSET : #%d ,%lld !< %lld !< %lld \n\r");
        }
      } else {
        txt_rpt_append(ui_obj, "FREQ_OFFSET", 0, limit(ui_obj, "FREQ_OFFSET", false, 0),
                       limit(ui_obj, "FREQ_OFFSET", true, 0));
        ui_obj.tx_test_res = 0;
        ui_obj.log.l_print(3, "unavailable signal");
      }
    } else if (line.find("txp_result") != std::string::npos) {
      const auto figures = after_colon(line);
      if (figures.empty()) throw RfItemError("txp_result line without figures");
      ui_obj.log.l_print(2, common::format_text("TXP_RES \t%lld~%lld\n", cut(limit(ui_obj, "TXP_RES", false, 0)),
                                                cut(limit(ui_obj, "TXP_RES", true, 0))));
      judge(ui_obj, "TXP_RES", "TXP_RES_0", 0, figures[0], ui_obj.tx_test_res,
            "Part failure in TXP_RES[tx] : #%d ,%lld !< %lld !< %lld \n\r");
    } else if (line.find("fb_rx_num") != std::string::npos) {
      counts = after_colon(line);
      if (counts.size() > 6) counts.erase(counts.begin(), counts.begin() + 2);
    } else if (line.find("txdco") != std::string::npos || line.find("txdc_dig") != std::string::npos) {
      const std::string item = line.find("txdco") != std::string::npos ? "TXDCO" : "txdc_dig";
      std::string cleaned;
      for (char c : line) {
        if (c == ':' || c == ';') {
          cleaned += ',';
        } else if (c != ' ' && c != '\r') {
          cleaned += c;
        }
      }
      const auto figures = between_commas(cleaned);
      for (std::size_t k = 0; k < figures.size(); ++k) {
        ui_obj.log.l_print(2, common::format_text("%s \t%lld~%lld\n", item.c_str(), cut(limit(ui_obj, item, false, k)),
                                                  cut(limit(ui_obj, item, true, k))));
        judge(ui_obj, item, item, k, figures[k], ui_obj.tx_test_res,
              "Part failure in " + item + " : #%d ,%lld !< %lld !< %lld \n\r");
      }
    }
  }
  if (ui_obj.tx_test_res == 1) {
    ui_obj.log.l_print(3, "TX TEST OK");
    ui_obj.log.ui_print("TX TEST OK");
    return 0;
  }
  ui_obj.log.l_print(3, "TX TEST FAIL");
  ui_obj.log.ui_print("TX TEST NOK");
  return 1;
}

int rf_test_rxtest(RfContext& ui_obj, const CaptureResult& lg) {
  ui_obj.log.l_print(3, "start rx test");
  ui_obj.rx_test_res = 1;
  if (!ui_obj.THRESHOLD_DICT.find("dut_rx_num")) {
    ui_obj.log.l_print(3, "RX TEST EXCEPTION");
    ui_obj.log.ui_print("RX TEST NOK");
    return 1;
  }
  ui_obj.log.l_print(3, "RX TEST BEGIN");
  ui_obj.log.l_print(1, common::format_text("dut_rx_num \t%lld~%lld\n", cut(limit(ui_obj, "dut_rx_num", false, 0)),
                                            cut(limit(ui_obj, "dut_rx_num", true, 0))));
  const bool strongest_only = ui_obj.family.strongest_rssi_only;
  long long first_fb = -1, first_dut = -1;
  for (const std::string& line : last_lines(lg.text, 20)) {
    if (line.find("fb_rxrssi") != std::string::npos) {
      auto figures = after_colon(line);
      if (figures.empty()) throw RfItemError("fb_rxrssi line without figures");
      const long long first = figures[0];
      if (strongest_only) figures = {*std::max_element(figures.begin(), figures.end())};
      for (std::size_t k = 0; k < figures.size(); ++k) {
        ui_obj.log.l_print(2, common::format_text("fb_rxrssi \t%lld~%lld\n", cut(limit(ui_obj, "fb_rxrssi", false, k)),
                                                  cut(limit(ui_obj, "fb_rxrssi", true, k))));
        judge(ui_obj, "fb_rxrssi", "FB_RXRSSI", k, figures[k], ui_obj.rx_test_res,
              "Part failure in FB_RXRSSI[%d] res: %lld !< %lld !< %lld \r\n");
      }
      first_fb = first;
    }
    if (line.find("dut_rxrssi") != std::string::npos) {
      auto figures = after_colon(line);
      if (figures.empty()) throw RfItemError("dut_rxrssi line without figures");
      first_dut = figures[0];
      if (strongest_only) figures = {*std::max_element(figures.begin(), figures.end())};
      for (std::size_t k = 0; k < figures.size(); ++k) {
        ui_obj.log.l_print(3,
                           common::format_text("dut_rxrssi \t%lld~%lld\n", cut(limit(ui_obj, "dut_rxrssi", false, k)),
                                               cut(limit(ui_obj, "dut_rxrssi", true, k))));
        judge(ui_obj, "dut_rxrssi", "DUT_RXRSSI", k, figures[k], ui_obj.rx_test_res,
              "Part failure in DUT_RXRSSI[%d] res: %lld !< %lld !< %lld \r\n");
      }
      const double low = limit(ui_obj, "rssi_diff", false, 0);
      const double high = limit(ui_obj, "rssi_diff", true, 0);
      ui_obj.log.l_print(1, common::format_text("rssi_diff \t%lld~%lld\n", cut(low), cut(high)));
      const long long diff = first_dut - first_fb;
      if (diff < low || diff > high) {
        ui_obj.rx_test_res = 0;
        ui_obj.log.l_print(
            3, common::format_text("Part failure in RSSI res: FB: %lld ; DUT: %lld, %lld !< %lld !< %lld \r\n",
                                   first_fb, first_dut, cut(low), diff, cut(high)));
      }
    }
    if (line.find("txp_result") != std::string::npos) {
      const auto figures = after_colon(line);
      if (figures.size() < 2) throw RfItemError("txp_result line without a second figure");
      ui_obj.log.l_print(2, common::format_text("TXP_RES_1 \t%lld~%lld\n", cut(limit(ui_obj, "TXP_RES", false, 1)),
                                                cut(limit(ui_obj, "TXP_RES", true, 1))));
      judge(ui_obj, "TXP_RES", "txp_res_1", 1, figures[1], ui_obj.rx_test_res,
            "Part failure in TXP_RES[rx] : #%d ,%lld !< %lld !< %lld \n\r");
    }
  }
  if (ui_obj.rx_test_res == 1) {
    ui_obj.log.l_print(3, "RX TEST OK");
    ui_obj.log.ui_print("RX TEST OK");
    return 0;
  }
  ui_obj.log.l_print(3, "RX TEST NOK");
  ui_obj.log.ui_print("RX TEST NOK");
  return 1;
}

}  // namespace rf
