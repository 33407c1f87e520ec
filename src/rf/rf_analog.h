#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/slot_log.h"
#include "rf/rf_capture.h"
#include "rf/rf_log_parse.h"
#include "rf/threshold_workbook.h"

namespace rf {

// One judged figure of the RF report: name, value, low, high, result.
struct ItemRow {
  std::string name;
  std::string value;
  std::string low;
  std::string high;
  std::string result;
  bool operator==(const ItemRow& other) const {
    return name == other.name && value == other.value && low == other.low && high == other.high &&
           result == other.result;
  }
};

inline void PrintTo(const ItemRow& row, std::ostream* os) {
  *os << "{" << row.name << "|" << row.value << "|" << row.low << "|" << row.high << "|" << row.result << "}";
}

// What the RF evaluation uses of the slot: its limits, log, counters and the
// rows it gathers. The slot thread owns one.
struct RfContext {
  RfContext(common::SlotLog& slot_log, const ThresholdDict& thresholds) : log(slot_log), THRESHOLD_DICT(thresholds) {}
  // The limits are held by reference: a temporary would be gone at once.
  RfContext(common::SlotLog& slot_log, const ThresholdDict&& thresholds) = delete;

  common::SlotLog& log;
  const ThresholdDict& THRESHOLD_DICT;
  std::string logpath;  // the slot's log file
  int slot_num = 1;
  int RETRY = 1;  // above slot_num on a repeated attempt
  FamilyRf family;
  std::vector<ItemRow> rf_item_list;
  bool ana_test_result = false;
  int tx_test_res = 0;
  int rx_test_res = 0;
};

// The result of the analog evaluation of one values record.
struct AnalogVerdict {
  bool passed = true;
  std::string summary;
  std::vector<std::string> failed_items;  // one entry per failing figure
};

// The analog test: copies the RF log text into the slot's log between
// markers, parses it back and judges it; 0 pass, 1 fail (also on an error).
int rf_test_analogtest(RfContext& ui_obj, const CaptureResult& lg);
// Parses the slot's log file and judges record `block_num`; sets
// ana_test_result. Throws on a parse error or when no record came.
void data_process(RfContext& ui_obj, int block_num = 0);
// Judges one values record against the workbook, adding item rows.
AnalogVerdict data_process_dictList_2(RfContext& ui_obj, const ValuesRecord& record, const ThresholdDict& limits);
// Appends a row with the given result; TX_VDD33_DIFF is named TX_VDD33.
void txt_rpt_append_special(RfContext& ui_obj, const std::string& item, const std::string& value,
                            const std::string& thres_l, const std::string& thres_h, const std::string& res = "NONE");
// Writes the report's group lines and empties rf_item_list.
void analysys_rf_test_item(RfContext& ui_obj);

}  // namespace rf
