/*
 * Reads the limits of items from one sheet of a workbook and renders them for printing. The rows
 * are walked once from top to bottom: an UPPER row creates its item's entry and a LOWER row fills
 * in the other half, so UPPER must come first. Faults in a row throw common::FileError with the
 * row number in the message.
 */
#include "rf/threshold_workbook.h"

#include "common/errors.h"
#include "common/text_util.h"
#include "rf/rf_text.h"

namespace rf {

namespace {

std::string cell_in_list(const CellValue& cell) {
  switch (cell.kind) {
    case CellValue::Kind::number:
      return number_text(cell.number);
    case CellValue::Kind::text:
      return quoted(cell.text);
    case CellValue::Kind::boolean:
      return cell.boolean ? "True" : "False";
    default:
      return "None";
  }
}

std::string row_in_list(const std::vector<CellValue>& row) {
  std::vector<std::string> cells;
  for (const CellValue& cell : row) cells.push_back(cell_in_list(cell));
  return "[" + common::join(cells, ", ") + "]";
}

}  // namespace

std::string entry_text(const ThresholdEntry& entry) {
  return "[" + row_in_list(entry.lower) + ", " + row_in_list(entry.upper) + "]";
}

ThresholdDict get_threshold_dict(const std::string& sheetName, const std::string& tname) {
  const XlsxWorkbook book = XlsxWorkbook::open(tname, SheetChoice::named(sheetName));
  // without its sheet a workbook holds no limit at all, and an empty
  // dictionary would pass every module
  if (!book.has_sheet(sheetName)) {
    const std::string found = common::join(book.sheet_names(), ", ");
    throw common::FileError(
        tname, 0, "the workbook has no sheet " + sheetName + " (sheets: " + (found.empty() ? "none" : found) + ")");
  }
  ThresholdDict dict;
  const Sheet& sheet = book.sheet(sheetName);
  for (int row = 1; row <= sheet.max_row(); ++row) {
    const CellValue& label = sheet.cell(row, 1);
    if (label.is_empty()) continue;
    if (label.kind != CellValue::Kind::text) {
      throw common::FileError(tname, 0,
                              "sheet " + sheetName + " row " + std::to_string(row) + ": column A holds no text label");
    }
    // Trailing empty cells are dropped first and only then are the gaps filled: 5, empty, 7, empty
    // gives three limits, and the 7 keeps index 2.
    std::vector<CellValue> limits;
    for (int column = 2; column <= sheet.max_column(); ++column) limits.push_back(sheet.cell(row, column));
    while (!limits.empty() && limits.back().is_empty()) limits.pop_back();
    for (CellValue& cell : limits) {
      if (cell.is_empty()) cell = CellValue::of_text("");  // a gap between limits is empty text
    }
    // the item is the label less its first six characters, whatever they are
    const std::string name = label.text.size() > 6 ? label.text.substr(6) : std::string();
    // UPPER_vdd33 and LOWER_vdd33 both yield vdd33, which is what joins the two rows. UPPER is
    // tested first, so a label holding both words counts as UPPER; one with neither is passed
    // over.
    if (label.text.find("UPPER") != std::string::npos) {
      // The lower list starts empty and stays so for an item without a LOWER row.
      dict.set(name, ThresholdEntry{{}, std::move(limits)});
    } else if (label.text.find("LOWER") != std::string::npos) {
      ThresholdEntry* entry = dict.find(name);
      if (!entry) {
        throw common::FileError(tname, 0,
                                "sheet " + sheetName + " row " + std::to_string(row) + ": " + label.text +
                                    " comes before the UPPER row of " + name);
      }
      entry->lower = std::move(limits);
    }
  }
  return dict;
}

}  // namespace rf
