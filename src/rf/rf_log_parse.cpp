/*
 * Turns the raw text of an RF log into lists of figures kept under item names. The text is cut
 * into lines, what precedes the last retry marker is dropped, and one parser object takes the rest
 * in order: it cleans a line, splits it into a name and groups, and files the figures if the name
 * is recognised. The record is state shared between lines: TX_VDD33 lines and end markers compute
 * differences from figures filed earlier, so the order of the lines matters. A fault throws out of
 * the whole parse, with no partial record.
 */
#include "rf/rf_log_parse.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "common/errors.h"
#include "common/file_util.h"
#include "common/numbers.h"
#include "common/text_util.h"

namespace rf {

namespace {

const std::set<std::string> kSkipped = {"dut_rx_num", "fb_rx_num", "dut_rssi", "fb_rssi"};

// Cuts from both ends the characters that occur in `chars`, taken as a set and not as a sequence;
// those inside the text stay. The early return keeps npos out of the length sum when nothing else
// is left.
std::string strip_chars(const std::string& text, const char* chars) {
  const auto first = text.find_first_not_of(chars);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

// A whole number as the classic reader takes one: blanks around, an
// optional sign, decimal digits.
bool whole_number(const std::string& text, long long& value) {
  const auto number = common::parse_whole(text);
  if (number) value = *number;
  return number.has_value();
}

// A figure may have been filed as a number or as text, depending on the branch of add_figures that
// took it, so both forms are accepted. Blanks kept in a text such as ' 3300' do no harm.
long long need_whole(const Figure& figure, const std::string& what) {
  long long value = 0;
  if (const auto* number = std::get_if<long long>(&figure)) return *number;
  if (whole_number(std::get<std::string>(figure), value)) return value;
  throw std::runtime_error(what + " is not a whole number: '" + std::get<std::string>(figure) + "'");
}

// Turns the lines of one RF attempt into the values record.
class LogParser {
 public:
  // Every name gets an empty list up front. The at() calls further down rely on it, as does
  // line(), which ignores a name that the record lacks.
  LogParser() {
    for (const std::string& name : recognised_names()) result_.record.set(name, {});
  }

  void line(const std::string& raw) {
    std::string text = common::utf8_drop_invalid(raw);
    // A colon counts as a comma from here on, so 'vdd33: 3300' and 'vdd33, 3300' split alike.
    text = common::replace_all(text, ":", ",");
    // The units go wherever they stand, names included. The match minds case, so
    // RX_GAIN_CHECK_POWER_hdb keeps its ending.
    for (const char* unit : {"PPM", "us", "dB"}) text = common::replace_all(text, unit, "");
    // One pass for each set, in this order. Blanks go before separators: 'TXIQ,1,2; ' loses its
    // last blank and then the semicolon, which would otherwise open a further group.
    for (const char* chars : {"\n", "\r\n", " ", ";", ","}) text = strip_chars(text, chars);

    const std::vector<std::string> fields = common::split(text, ',');
    std::string name;
    std::vector<std::string> values;
    if (fields[0].find('=') != std::string::npos) {
      name = strip_chars(fields[0].substr(0, fields[0].find('=')), " ");
      // With '=' in the first field, that field carries a figure too, so it stays among the
      // values: 'TX_VDD33=3280' gives the name TX_VDD33 and the one value 'TX_VDD33=3280'.
      values = fields;
    } else {
      name = fields[0];
      values.assign(fields.begin() + 1, fields.end());
    }
    if (kSkipped.count(name)) return;
    std::vector<std::vector<std::string>> groups;
    // The commas go back in so that semicolons, which rank above them, can cut first:
    // 'TXIQ:1,2;3,4' had been split into '1', '2;3' and '4', and now becomes the groups 1,2 and
    // 3,4.
    for (const std::string& group : common::split(common::join(values, ","), ';'))
      groups.push_back(common::split(group, ','));

    if (auto* lists = result_.record.find(name)) add_figures(name, *lists, values, groups);
    if (name == "MODULE_TEST END!!!" || name == "MODULE_TEST EDN!!!") end_marker();
  }

  ParsedLog take() { return std::move(result_); }

 private:
  void add_figures(const std::string& name, std::vector<FigureList>& lists, const std::vector<std::string>& values,
                   const std::vector<std::vector<std::string>>& groups) {
    if (name == "TX_VDD33") tx_vdd33_diff(values);
    const std::vector<std::string>& first = groups.front();
    // The first field decides the form. In the '=' form only the first group is read, fields
    // without '=' are passed over, and whole numbers are filed as numbers; the two other branches
    // file text.
    if (first.front().find('=') != std::string::npos) {
      FigureList list;
      for (const std::string& field : first) {
        const auto eq = field.find('=');
        if (eq == std::string::npos) continue;
        const auto second = field.find('=', eq + 1);
        // Ends at a second '=' if there is one: 'a=5=6' yields '5'.
        const std::string value =
            field.substr(eq + 1, second == std::string::npos ? std::string::npos : second - eq - 1);
        long long number = 0;
        if (whole_number(value, number)) {
          list.emplace_back(number);
        } else {
          list.emplace_back(value);
        }
      }
      lists.push_back(std::move(list));
    } else if (name.find("IQ") != std::string::npos || name.find("DC") != std::string::npos) {
      // Turns groups into columns: 1,2 and 3,4 are filed as the lists 1,3 and 2,4, and a lone
      // group 12,34 as two lists of one figure, the shape end_marker reads. The name test goes by
      // letters alone, so ADC_DAC_SNR and dco_sweep_test_DCO come here too. The first group sets
      // the number of columns; extra fields of a longer group are left out.
      for (std::size_t j = 0; j < first.size(); ++j) {
        FigureList column;
        for (const auto& group : groups) {
          if (j >= group.size()) throw std::runtime_error(name + ": a group has fewer fields than the first");
          column.emplace_back(group[j]);
        }
        lists.push_back(std::move(column));
      }
    } else {
      lists.push_back(FigureList(first.begin(), first.end()));
    }
  }

  // Files base minus tx. With 'vdd33: 3310' met earlier, 'TX_VDD33=3280' gives 3310 - 3280 = 30;
  // with no vdd33 line before it the base is 3300 and the result 20. Further vdd33 lines do not
  // change the base, as the first figure of the first list is used.
  void tx_vdd33_diff(const std::vector<std::string>& values) {
    if (values.empty()) throw std::runtime_error("TX_VDD33 line without a value");
    const std::string& field = values.front();
    const auto eq = field.find('=');
    if (eq == std::string::npos) throw std::runtime_error("TX_VDD33 line without '=': " + field);
    long long tx = 0;
    if (!whole_number(field.substr(eq + 1), tx)) {
      throw std::runtime_error("TX_VDD33 is not a whole number: '" + field.substr(eq + 1) + "'");
    }
    const auto& vdd33 = result_.record.at("vdd33");
    long long base = 3300;
    if (!vdd33.empty()) {
      if (vdd33.front().empty()) throw std::runtime_error("vdd33 holds no figure");
      base = need_whole(vdd33.front().front(), "the first vdd33 figure");
    }
    result_.record["TX_VDD33_DIFF"].push_back(FigureList{base - tx});
  }

  // Subtracts the 5M figures from the -5M ones, using the first figure of each item's first two
  // lists. Lines with 12,34 at -5M and 10,30 at 5M file the texts '2' and '4'. If one item has no
  // figures yet, no difference is filed but the marker still counts. Once both are there, each
  // further marker files the same pair again.
  void end_marker() {
    const auto& minus = result_.record.at("RXIQ_TEST_-5M");
    const auto& plus = result_.record.at("RXIQ_TEST_5M");
    if (!minus.empty() && !plus.empty()) {
      if (minus.size() < 2 || plus.size() < 2 || minus[0].empty() || minus[1].empty() || plus[0].empty() ||
          plus[1].empty()) {
        throw std::runtime_error("RXIQ_TEST figures lack their second list");
      }
      auto& diff = result_.record["RXIQ_TEST_5M_diff"];
      for (int k = 0; k < 2; ++k) {
        const long long value =
            need_whole(minus[k][0], "an RXIQ_TEST_-5M figure") - need_whole(plus[k][0], "an RXIQ_TEST_5M figure");
        diff.push_back(FigureList{std::to_string(value)});
      }
    }
    ++result_.end_markers;
  }

  ParsedLog result_;
};

}  // namespace

// The list is built once, on the first call, and shared after that. Its order becomes the order of
// the record, and a line is kept only if its cleaned name matches an entry exactly. vdd33,
// RXIQ_TEST_-5M and RXIQ_TEST_5M must stay in it, because the parser fetches them with at().
const std::vector<std::string>& recognised_names() {
  static const std::vector<std::string> names = {"rc_cal_dout",
                                                 "rx_para_cal",
                                                 "CHIP_ID",
                                                 "CHIP_VERSION",
                                                 "TEST_NUM",
                                                 "vdd33",
                                                 "VDD33",
                                                 "TX_VDD33",
                                                 "TX_VDD33_DIFF",
                                                 "txp_result",
                                                 "cal_rf_ana_gain",
                                                 "TXBB_TXIQ",
                                                 "TXBB_TXDC",
                                                 "RX_GAIN_CHECK",
                                                 "RX_GAIN_CHECK_POWER_hdb",
                                                 "BBRX2_RXIQ",
                                                 "RX_NOISEFLOOR",
                                                 "TXCAP_TMX2G_CCT_LOAD",
                                                 "TXCAP_PA2G_CCT_STG1",
                                                 "TXCAP_PA2G_CCT_STG2",
                                                 "TX_POWER_BACKOFF",
                                                 "TX_PWRCTRL_ATTEN",
                                                 "TX_PWCTRL_CHAN_OFFSET",
                                                 "TXIQ",
                                                 "BT_TXIQ",
                                                 "TXDC",
                                                 "BT_TXDC",
                                                 "RXIQ",
                                                 "RXDC",
                                                 "RXDC_RFRX_BT",
                                                 "RXDC_RFRX_WIFI",
                                                 "RXDC_RXBB_BT",
                                                 "freq_offset_cal",
                                                 "RX_PATH_GAIN",
                                                 "RXIQ_tot_power",
                                                 "FREQ_OFFSET",
                                                 "RX_PATH_SNR",
                                                 "adc_dac_snr_2tone",
                                                 "ADC_DAC_SNR",
                                                 "rx_switch_gain_check",
                                                 "RX_SWITCH_GAIN",
                                                 "dco_sweep_test_ADC_STEP",
                                                 "dco_sweep_test_DCO",
                                                 "wi_pad 0 and ri_pad 4",
                                                 "wi_pad 3 and ri_pad 5",
                                                 "RTC_freq_170khz",
                                                 "RTC_freq_70khz",
                                                 "DVDD_testV1",
                                                 "VDD_RTC_testV1",
                                                 "DVDD_testV2",
                                                 "VDD_RTC_testV2",
                                                 "LightSleep_IDD_VBAT",
                                                 "LightSleep_IDD_DVDD_IO",
                                                 "DeepSleep_IDD_VBAT",
                                                 "Chip_PD_IDD_VBAT",
                                                 "Chip_PD_IDD_DVDD_IO",
                                                 "DeepSleep_IDD_DVDD_IO",
                                                 "AnaWorkIDD_VBAT",
                                                 "AnaWorkIDD_DVDD_IO",
                                                 "rssi",
                                                 "rx_suc_num",
                                                 "RXIQ_TEST_-5M",
                                                 "RXIQ_TEST_5M",
                                                 "RXIQ_TEST_5M_diff",
                                                 "rxiq_cover_fail_num",
                                                 "rxiq_compute_num",
                                                 "rombist_rslt",
                                                 "timeout_fail",
                                                 "site_num",
                                                 "RXIQ_REMAIN",
                                                 "txp_pwctrl_atten",
                                                 "fb_rxrssi",
                                                 "dut_rxrssi",
                                                 "fb_rx_num_sum",
                                                 "txp_state",
                                                 "rxsdut_cnt",
                                                 "rxsdut_max_rssi",
                                                 "txreq_start_time",
                                                 "check_result_t",
                                                 "io_test_result",
                                                 "wifi_init_time",
                                                 "WIFI_INIT_ITEM",
                                                 "SVN_Version",
                                                 "rx_para_cal_tone",
                                                 "rx_para_cal_tone_sig_pwr_db_1",
                                                 "rx_para_cal_tone_sig_pwr_db_2",
                                                 "rx_para_cal_tone_sig_pwr_db_3",
                                                 "rx_para_cal_tone_sig_pwr_db_4"};
  return names;
}

ParsedLog parse_log_text(const std::string& bytes) {
  std::vector<std::string> lines = common::split(bytes, '\n');
  // parse only the latest RF attempt: from the last retry marker that is not
  // the last line
  for (std::size_t i = lines.size() - 1; i-- > 0;) {
    // The index runs from the last line but one back to the first: with five lines it is 3, 2, 1,
    // 0. The first hit ends the loop, so of several markers the latest wins.
    if (lines[i].find("PRINT START_RETRY") != std::string::npos) {
      lines.erase(lines.begin(), lines.begin() + static_cast<long>(i));
      break;
    }
  }
  LogParser parser;
  for (const std::string& line : lines) parser.line(line);
  return parser.take();
}

ParsedLog read_log_data(const std::string& file_path) {
  return parse_log_text(common::read_file(file_path, common::kMaxRfLogFile));
}

}  // namespace rf
