// Workbooks as the station reads them: raw cells, and the threshold
// dictionary.
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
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

// FILE [--sheet NAME]: the file, and the sheet or nothing.
bool file_and_sheet(const Args& args, std::string& file, std::string& sheet) {
  file = args[0];
  if (args.size() == 1) return true;
  if (args.size() == 3 && args[1] == "--sheet") {
    sheet = args[2];
    return true;
  }
  return false;
}

void print(const Json& json) {
  std::cout << json.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

void print_line(const Json& json) {
  std::cout << json.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace

int run_xlsx(const Args& args) {
  std::string file, sheet_name;
  if (!file_and_sheet(args, file, sheet_name)) {
    std::cerr << "usage: kav-cli xlsx FILE [--sheet NAME]\n";
    return kUsage;
  }
  try {
    const rf::XlsxWorkbook book = rf::XlsxWorkbook::open(
        file, sheet_name.empty() ? rf::SheetChoice::first_sheet() : rf::SheetChoice::named(sheet_name));
    if (book.sheet_names().empty()) return fail(file + ": the workbook has no sheet");
    if (sheet_name.empty()) sheet_name = book.sheet_names().front();
    if (!book.has_sheet(sheet_name)) return fail(file + ": no sheet " + sheet_name);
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
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  return kOk;
}

int run_thresholds(const Args& args) {
  std::string file, sheet_name = "ATE";
  if (!file_and_sheet(args, file, sheet_name)) {
    std::cerr << "usage: kav-cli thresholds FILE [--sheet NAME]\n";
    return kUsage;
  }
  try {
    Json out = Json::object();
    for (const auto& [item, entry] : rf::get_threshold_dict(sheet_name, file)) {
      Json lower = Json::array(), upper = Json::array();
      for (const auto& cell : entry.lower) lower.push_back(cell_json(cell));
      for (const auto& cell : entry.upper) upper.push_back(cell_json(cell));
      out[item] = Json::array({lower, upper});
    }
    print(out);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  return kOk;
}

}  // namespace cli
