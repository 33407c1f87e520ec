/*
 * Judges the analog figures of an RF self-test and writes their report lines. rf_test_analogtest
 * logs the captured text, then data_process parses the log file and has data_process_dictList_2
 * compare each figure with its limits. Every judged figure leaves a row in rf_item_list of the
 * shared RfContext. analysys_rf_test_item later joins neighbouring rows into report lines and
 * empties the list, so it must run after the tests that add rows.
 */
#include "rf/rf_analog.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "common/numbers.h"
#include "common/text_util.h"
#include "rf/rf_text.h"

namespace rf {

namespace {

// Which limit pair applies to figure j of list i: the only one, number i or number j. The
// enumerators also index the formats in failure_line, so their order must match.
enum class Rule { single, per_list, per_position };

double as_number(const std::string& text, const std::string& what) {
  const auto value = common::parse_decimal(text);
  if (!value) throw std::runtime_error("could not convert " + what + " to a number: '" + text + "'");
  return *value;
}

// Number cells are used as they are; a text cell must parse as a decimal, else this throws and
// ends the judging.
double limit_number(const CellValue& cell) {
  if (cell.kind == CellValue::Kind::number) return cell.number;
  return as_number(cell.text, "the limit");
}

std::string failure_line(Rule rule, const std::string& item, std::size_t i, std::size_t j, double low, double figure,
                         double high) {
  // The three layouts differ only in their blanks. Each shows low, figure and high in that order.
  static const char* const formats[] = {"Part failure in %s  #%d,#%d : %s !< %s !< %s  \n",
                                        "Part failure in %s  #%d,#%d  :  %s !< %s !< %s  \n ",
                                        "Part failure in %s  #%d,#%d : %s !< %s !< %s  \n "};
  // the figures as "%f" prints them in the "C" locale, whatever the user's
  return common::format_text(formats[static_cast<int>(rule)], item.c_str(), static_cast<int>(i), static_cast<int>(j),
                             common::fixed_text(low).c_str(), common::fixed_text(figure).c_str(),
                             common::fixed_text(high).c_str());
}

// The average to one decimal, ties to even on the exact binary value, with
// at least one decimal digit.
std::string average_text(double average) {
  return number_text(*common::parse_decimal(common::fixed_text(average, 1)));
}

// Writes one report line for a group that must not be empty. A single row keeps its value text and
// result as they stand; several rows are reduced to "max,min,average" with a common result.
void write_group(RfContext& ui_obj, const std::vector<ItemRow>& group) {
  using common::fullfil_str;
  const ItemRow& first = group.front();
  std::string value_text;
  std::string result = first.result;
  if (group.size() > 1) {
    std::vector<long long> values;
    for (const ItemRow& row : group) {
      const auto value = common::parse_whole(row.value);
      // The summary needs whole numbers. One value that is not whole puts the entire group in the
      // log instead, and the report gets no line for it.
      if (!value) {
        std::vector<std::string> rows;
        for (const ItemRow& r : group) {
          rows.push_back(
              "[" +
              common::join({quoted(r.name), quoted(r.value), quoted(r.low), quoted(r.high), quoted(r.result)}, ", ") +
              "]");
        }
        ui_obj.log.l_print(common::LogType::log,
                           "generate report rf test log fail->:[" + common::join(rows, ", ") + "]");
        return;
      }
      values.push_back(*value);
    }
    long long sum = 0;
    for (long long value : values) sum += value;
    // Values 3, 5 and 10 give "10,3,6.0".
    value_text = std::to_string(*std::max_element(values.begin(), values.end())) + "," +
                 std::to_string(*std::min_element(values.begin(), values.end())) + "," +
                 average_text(static_cast<double>(sum) / static_cast<double>(values.size()));
    // One row that is not PASS fails the group, and that includes a row left at the default
    // "NONE".
    result = "PASS";
    for (const ItemRow& row : group) {
      if (common::to_upper(row.result) != "PASS") result = "FAIL";
    }
  } else {
    value_text = first.value;
  }
  ui_obj.log.l_print(common::LogType::report, fullfil_str(first.name, 20) + fullfil_str(value_text, 20) +
                                                  fullfil_str(first.low, 10) + fullfil_str(first.high, 10) +
                                                  fullfil_str(result, 6));
}

}  // namespace

void txt_rpt_append_special(RfContext& ui_obj, const std::string& item, const std::string& value,
                            const std::string& thres_l, const std::string& thres_h, const std::string& res) {
  ui_obj.rf_item_list.push_back({item == "TX_VDD33_DIFF" ? "TX_VDD33" : item, value, thres_l, thres_h, res});
}

// Walks the limits, not the record: an item in the record without limits is ignored, and an item
// with limits but without figures is skipped without failing the verdict. Each judged figure adds
// its row whether it passes or not.
AnalogVerdict data_process_dictList_2(RfContext& ui_obj, const ValuesRecord& record, const ThresholdDict& limits) {
  AnalogVerdict verdict;
  std::string summary = "Analog test fail summary:\n";
  for (const auto& [item, entry] : limits) {
    const auto* lists = record.find(item);
    if (!lists || lists->empty()) continue;
    const auto& lower = entry.lower;
    const auto& upper = entry.upper;
    Rule rule;
    // The shape of the lower list picks the rule, and the order of the tests matters. With two
    // lower limits and two lists of two figures both later rules would fit, and per_list wins:
    // limit 0 serves the whole first list, limit 1 the second.
    if (lower.size() == 1) {
      rule = Rule::single;
    } else if (lists->size() == lower.size()) {
      rule = Rule::per_list;
    } else if ((*lists)[0].size() == lower.size()) {
      rule = Rule::per_position;
    } else {
      continue;
    }
    for (std::size_t i = 0; i < lists->size(); ++i) {
      for (std::size_t j = 0; j < (*lists)[i].size(); ++j) {
        const std::size_t index = rule == Rule::single ? 0 : rule == Rule::per_list ? i : j;
        // The rule was chosen from the lower list alone, so the upper list's length is checked
        // here for each figure.
        if (index >= upper.size()) throw std::runtime_error(item + ": the upper list is shorter than the lower list");
        const std::string value = figure_text((*lists)[i][j]);
        const double figure = as_number(value, item + " figure");
        const double low = limit_number(lower[index]);
        const double high = limit_number(upper[index]);
        // The limits belong to the allowed range: with 1 and 3, the figures 1 and 3 pass and 3.1
        // fails.
        const bool failed = figure < low || figure > high;
        txt_rpt_append_special(ui_obj, item, value, limit_text(lower[index]), limit_text(upper[index]),
                               failed ? "FAIL" : "PASS");
        if (failed) {
          verdict.passed = false;
          summary += failure_line(rule, item, i, j, low, figure, high);
          verdict.failed_items.push_back(item);
        }
      }
    }
  }
  verdict.summary = verdict.passed ? "Analog Test Passed\n\r" : summary;
  return verdict;
}

void data_process(RfContext& ui_obj, int block_num) {
  ui_obj.log.l_print(common::LogType::log, "Data Processing...\n");
  const ParsedLog parsed = read_log_data(ui_obj.logpath);
  // The end marker count must exceed block_num: with the default 0, one marker is enough.
  if (parsed.end_markers <= block_num) throw std::runtime_error("no RF record in the log file (no end marker)");
  const AnalogVerdict verdict = data_process_dictList_2(ui_obj, parsed.record, ui_obj.THRESHOLD_DICT);
  ui_obj.ana_test_result = verdict.passed;
  if (!verdict.passed) ui_obj.log.l_print(common::LogType::log, verdict.summary);
}

// Turns every std::exception from logging, parsing or judging into the return value 1, so the
// caller sees a broken log and a failed figure alike.
int rf_test_analogtest(RfContext& ui_obj, const CaptureResult& lg) {
  const bool retry = ui_obj.RETRY > ui_obj.slot_num;
  const std::string stars(41, '*');
  try {
    // The markers and the text have to reach the log first, because data_process reads the figures
    // back from the file at logpath and not from `lg`.
    ui_obj.log.l_print(common::LogType::plain,
                       stars + (retry ? "KAV MODULE SERIAL PRINT START_RETRY" : "KAV MODULE SERIAL PRINT START") +
                           std::string(39, '*'));
    ui_obj.log.l_print(common::LogType::log, lg.text);
    ui_obj.log.l_print(
        common::LogType::plain,
        stars + (retry ? "KAV MODULE SERIAL PRINT END_RETRY" : "KAV MODULE SERIAL PRINT END") + std::string(42, '*'));
    data_process(ui_obj);
    if (ui_obj.ana_test_result) {
      ui_obj.log.l_print(common::LogType::log, "analog test ok");
      ui_obj.log.ui_print("ANALOG TEST OK");
      return 0;
    }
    ui_obj.log.l_print(common::LogType::log, "analog test nok");
  } catch (const std::exception& error) {
    // When data_process throws before it has a verdict, ana_test_result keeps its former value;
    // the return value is what reports the failure.
    ui_obj.log.l_print(common::LogType::log, "analog test exception");
    ui_obj.log.l_print(common::LogType::log, error.what());
  }
  ui_obj.log.ui_print("ANALOG TEST NOK");
  return 1;
}

void analysys_rf_test_item(RfContext& ui_obj) {
  if (ui_obj.rf_item_list.empty()) {
    ui_obj.log.l_print(common::LogType::log, "analysis rf item fail");
    return;
  }
  std::vector<ItemRow> group;
  // Only neighbours with the same name and limits are joined. Rows A 3, A 5, B 7 with equal limits
  // give one line for A with "5,3,4.0" and one for B with "7"; an A after B would start a new
  // line.
  for (const ItemRow& row : ui_obj.rf_item_list) {
    if (!group.empty() &&
        (row.name != group.front().name || row.low != group.front().low || row.high != group.front().high)) {
      write_group(ui_obj, group);
      group.clear();
    }
    group.push_back(row);
  }
  // The last group has no following row to trigger its writing. It is never empty here, since an
  // empty list returned above.
  write_group(ui_obj, group);
  ui_obj.rf_item_list.clear();
}

}  // namespace rf
