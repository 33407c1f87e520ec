// Workbooks as the station reads them: raw cells, and the threshold
// dictionary.
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "common/text_util.h"
#include "rf/threshold_workbook.h"

namespace cli {

namespace {

using Json = nlohmann::ordered_json;

Json cell_json(const rf::CellValue& cell) {
  switch (cell.kind) {
    case rf::CellValue::Kind::number:
      return cell.number;
    case rf::CellValue::Kind::text:
      return cell.text;
    case rf::CellValue::Kind::boolean:
      return cell.boolean;
    case rf::CellValue::Kind::empty:
      break;
  }
  return nullptr;
}

// A sheet the engineer named must be in the workbook: a typo is a wrong
// argument, not an unreadable file.
void require_sheet(const rf::XlsxWorkbook& book, const std::string& file, const std::string& sheet) {
  if (book.has_sheet(sheet)) return;
  const std::string names = common::join(book.sheet_names(), ", ");
  throw UsageError("no sheet '" + sheet + "' in " + file + " (its sheets: " + (names.empty() ? "none" : names) + ")");
}

void print(const Json& json) {
  std::cout << json.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

void print_line(const Json& json) {
  std::cout << json.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace

int run_xlsx(const ParsedArgs& args) {
  const std::string& file = args.positional[0];
  std::string sheet_name = args.text("--sheet");
  // an unreadable workbook ends in main's one line
  const rf::XlsxWorkbook book = rf::XlsxWorkbook::open(
      file, sheet_name.empty() ? rf::SheetChoice::first_sheet() : rf::SheetChoice::named(sheet_name));
  if (!sheet_name.empty()) require_sheet(book, file, sheet_name);
  if (book.sheet_names().empty()) return fail(file + ": the workbook has no sheet");
  if (sheet_name.empty()) sheet_name = book.sheet_names().front();
  const rf::Sheet& sheet = book.sheet(sheet_name);
  Json head;
  head["sheets"] = book.sheet_names();
  head["sheet"] = sheet_name;
  print_line(head);
  // one line a used row with its used cells only: a far-away cell costs
  // one line, not the empty rectangle before it
  Json row_line;
  for (const auto& [place, cell] : sheet.used_cells()) {
    if (!row_line.is_null() && row_line["row"] != place.first) {
      print_line(row_line);
      row_line = nullptr;
    }
    if (row_line.is_null()) row_line = Json{{"row", place.first}, {"cells", Json::object()}};
    row_line["cells"][rf::column_name(place.second)] = cell_json(cell);
  }
  if (!row_line.is_null()) print_line(row_line);
  return kOk;
}

int run_thresholds(const ParsedArgs& args) {
  const std::string& file = args.positional[0];
  const std::string sheet_name = args.has("--sheet") ? args.text("--sheet") : "ATE";
  // the names alone first, so a mistyped sheet is told apart from a
  // broken workbook
  if (args.has("--sheet")) require_sheet(rf::XlsxWorkbook::open(file, rf::SheetChoice{}), file, sheet_name);
  Json out = Json::object();
  for (const auto& [item, entry] : rf::get_threshold_dict(sheet_name, file)) {
    Json lower = Json::array(), upper = Json::array();
    for (const auto& cell : entry.lower) lower.push_back(cell_json(cell));
    for (const auto& cell : entry.upper) upper.push_back(cell_json(cell));
    out[item] = Json::array({lower, upper});
  }
  print(out);
  return kOk;
}

}  // namespace cli
