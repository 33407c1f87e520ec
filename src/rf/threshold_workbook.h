#pragma once

#include <string>
#include <vector>

#include "common/ordered_map.h"
#include "rf/xlsx_reader.h"

namespace rf {

// The limits of one item: index 0 the LOWER row's cells, index 1 the UPPER
// row's, from column B on, trailing empty cells dropped.
struct ThresholdEntry {
  std::vector<CellValue> lower;
  std::vector<CellValue> upper;
};

// Item name to limits, in the order of each item's first UPPER row.
using ThresholdDict = common::OrderedMap<ThresholdEntry>;

// The threshold dictionary of one sheet of a workbook. A workbook that cannot
// be read or lacks the sheet, a number as a column-A label or a LOWER row
// before its item's UPPER row throws common::FileError.
// An entry as the station's parameter lines show it: both rows in list
// notation, numbers as 5.0, texts quoted ("[[3000.0], [3600.0]]").
std::string entry_text(const ThresholdEntry& entry);

ThresholdDict get_threshold_dict(const std::string& sheetName = "ATE", const std::string& tname = "Threshold.xlsx");

}  // namespace rf
