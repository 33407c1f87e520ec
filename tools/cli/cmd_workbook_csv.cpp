// Writes a threshold workbook from a CSV sheet, so a line engineer can start
// from the shared sample without a spreadsheet program.
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "common/file_util.h"
#include "common/numbers.h"

namespace cli {

namespace {

using Row = std::vector<std::string>;

constexpr const char* kHowToSave =
    "save the sheet as CSV with ';' between fields (Excel on a PC set up for German does) or with "
    "',' between fields and points in numbers";

// The first field is a label, which holds neither separator: the first ',' or
// ';' outside quotes tells which one the file uses (';' where Excel writes
// decimal commas).
char separator_of(const std::string& text, std::size_t from) {
  bool quoted = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ',' || c == ';')) return c;
  }
  return ',';
}

// Fields separated by `separator`; a field in double quotes may hold
// separators, line breaks and doubled quotes, as spreadsheet programs export
// them.
std::vector<Row> read_csv(const std::string& text, std::size_t from, char separator, const std::string& path) {
  std::vector<Row> rows;
  Row row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == separator) {
      row.push_back(std::move(field));
      field.clear();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
    } else {
      field += c;
    }
  }
  if (quoted) throw std::runtime_error(path + ": a quoted field is not closed");
  if (!field.empty() || !row.empty()) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

// A limit written with a decimal comma ("3,6"): with ';' between fields it
// is the number 3.6; with ',' between fields the file mixes two conventions
// and is refused, as is a number with a thousands point ("1.234,5"), which
// neither reads safely. Each would otherwise become a text limit that fails
// every module.
void read_decimal_commas(std::vector<Row>& rows, char separator, const std::string& path) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 1; c < rows[r].size(); ++c) {
      std::string& field = rows[r][c];
      const std::size_t comma = field.find(',');
      if (comma == std::string::npos || field.find(',', comma + 1) != std::string::npos) continue;
      std::string pointed = field;
      pointed[comma] = '.';
      const bool has_point = field.find('.') != std::string::npos;
      if (has_point) pointed.erase(std::remove(pointed.begin(), pointed.begin() + comma, '.'), pointed.begin() + comma);
      if (!common::parse_decimal(pointed)) continue;
      const std::string where =
          path + " row " + std::to_string(r + 1) + " field " + std::to_string(c + 1) + ": '" + field + "' ";
      if (has_point) throw std::runtime_error(where + "has a thousands separator; " + kHowToSave);
      if (separator == ',') throw std::runtime_error(where + "has a decimal comma; " + kHowToSave);
      field = pointed;
    }
  }
}

// What the workbook got, for the line that says so.
struct WrittenCells {
  std::set<std::string> items;  // names of UPPER_ and LOWER_ rows
  std::size_t numbers = 0;      // limits as numeric cells
  std::size_t texts = 0;        // limits as text cells (labels not counted)
};

// One cell as the threshold reader expects it: a limit that is a number as a
// numeric cell, any other text (a 0x.. limit, the label) as text.
lxw_error write_cell(lxw_worksheet* sheet, std::size_t row, std::size_t column, const std::string& text,
                     WrittenCells& written) {
  if (row >= LXW_ROW_MAX || column >= LXW_COL_MAX) return LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
  const auto number = column == 0 ? std::nullopt : common::parse_decimal(text);
  const auto r = static_cast<lxw_row_t>(row);
  const auto c = static_cast<lxw_col_t>(column);
  if (number && std::isfinite(*number)) {
    ++written.numbers;
    return worksheet_write_number(sheet, r, c, *number, nullptr);
  }
  if (column == 0) {
    for (const char* prefix : {"UPPER_", "LOWER_"})
      if (text.rfind(prefix, 0) == 0) written.items.insert(text.substr(6));
  } else {
    ++written.texts;
  }
  return worksheet_write_string(sheet, r, c, text.c_str(), nullptr);
}

}  // namespace

int run_workbook(const ParsedArgs& args) {
  const std::string csv_path = args.text("--from-csv");
  const std::string& out_path = args.positional[0];
  const std::string text = common::read_file(csv_path, common::kMaxSettingsFile);
  const std::size_t from = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;  // a UTF-8 mark some exports begin with
  const char separator = separator_of(text, from);
  std::vector<Row> rows = read_csv(text, from, separator, csv_path);
  read_decimal_commas(rows, separator, csv_path);
  const bool any_cell = std::any_of(rows.begin(), rows.end(), [](const Row& row) {
    return std::any_of(row.begin(), row.end(), [](const std::string& field) { return !field.empty(); });
  });
  if (!any_cell) return fail(csv_path + ": no cells, and a workbook without limits would pass every module");
  // the library would say why it cannot create the file on its own line
  if (std::FILE* probe = std::fopen(out_path.c_str(), "wb")) {
    std::fclose(probe);
  } else {
    return fail(out_path + ": cannot write: " + std::strerror(errno));
  }

  lxw_workbook* book = workbook_new(out_path.c_str());
  if (!book) return fail(out_path + ": could not start the workbook");
  lxw_worksheet* sheet = workbook_add_worksheet(book, "ATE");
  lxw_error error = LXW_NO_ERROR;
  std::string where;
  WrittenCells written;
  for (std::size_t r = 0; r < rows.size() && error == LXW_NO_ERROR; ++r) {
    for (std::size_t c = 0; c < rows[r].size() && error == LXW_NO_ERROR; ++c) {
      if (rows[r][c].empty()) continue;
      error = write_cell(sheet, r, c, rows[r][c], written);
      if (error != LXW_NO_ERROR) where = csv_path + " row " + std::to_string(r + 1) + ": ";
    }
  }
  // closing writes the file; it also frees the workbook after an error
  const lxw_error closed = workbook_close(book);
  if (error == LXW_NO_ERROR) error = closed;
  if (error != LXW_NO_ERROR) return fail((where.empty() ? out_path + ": " : where) + lxw_strerror(error));
  std::cout << "wrote " << out_path << ": sheet ATE, " << rows.size() << " rows, " << written.items.size()
            << " items with limits, " << written.numbers << " numbers, " << written.texts
            << " texts (fields separated by '" << separator << "')" << std::endl;
  return kOk;
}

}  // namespace cli
