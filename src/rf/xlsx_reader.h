#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rf {

// One cell's value with its spreadsheet type. A formula gives its cached
// value; an empty or missing cell is `empty` (its text is "").
struct CellValue {
  enum class Kind { empty, number, text, boolean };
  Kind kind = Kind::empty;
  double number = 0;
  std::string text;
  bool boolean = false;

  static CellValue of_number(double value) { return {Kind::number, value, {}, false}; }
  static CellValue of_text(std::string value) { return {Kind::text, 0, std::move(value), false}; }
  bool is_empty() const { return kind == Kind::empty; }
  bool operator==(const CellValue& other) const {
    return kind == other.kind && number == other.number && text == other.text && boolean == other.boolean;
  }
};

// One worksheet: its cells by 1-based row and column.
class Sheet {
 public:
  // The spreadsheet format's limits; a reference beyond them is malformed.
  static constexpr int kMaxRows = 1'048'576;
  static constexpr int kMaxColumns = 16'384;

  const CellValue& cell(int row, int column) const;
  // The used range: the last row and column that hold a cell (0 when none).
  int max_row() const { return max_row_; }
  int max_column() const { return max_column_; }
  void set(int row, int column, CellValue value);
  // The cells that hold something, row by row, left to right.
  const std::map<std::pair<int, int>, CellValue>& used_cells() const { return cells_; }

 private:
  std::map<std::pair<int, int>, CellValue> cells_;
  int max_row_ = 0;
  int max_column_ = 0;
};

// The letters of a 1-based column: 1 "A", 28 "AB".
std::string column_name(int column);

class Container;  // the zip archive of a workbook, while it is read

// The sheets that opening a workbook parses; the others are only named, so
// a broken or huge sheet nobody asked for costs nothing.
struct SheetChoice {
  std::vector<std::string> names;  // by name; a name the workbook lacks is skipped
  bool first = false;              // the first sheet, whatever its name
  bool all = false;

  static SheetChoice named(std::string name) { return {{std::move(name)}, false, false}; }
  static SheetChoice first_sheet() { return {{}, true, false}; }
  static SheetChoice every_sheet() { return {{}, false, true}; }
};

// An Office Open XML workbook (.xlsx), read when opened; nothing stays open.
// A missing file, a file that is no zip, a missing part, parts larger than
// 64 MiB unpacked together or a malformed chosen sheet throws
// common::FileError.
class XlsxWorkbook {
 public:
  static XlsxWorkbook open(const std::string& path, const SheetChoice& choice);
  // A workbook's bytes; `name` stands for the file in messages.
  static XlsxWorkbook from_bytes(const std::string& bytes, const std::string& name, const SheetChoice& choice);

  // In workbook order, parsed or not.
  const std::vector<std::string>& sheet_names() const { return names_; }
  bool has_sheet(const std::string& name) const;
  // A parsed sheet: std::out_of_range for a sheet the workbook lacks,
  // std::logic_error for one the choice left out.
  const Sheet& sheet(const std::string& name) const;
  const Sheet& sheet(std::size_t index) const;

  static constexpr std::size_t kMaxUnpacked = 64u << 20;

 private:
  static XlsxWorkbook read(const Container& zip, const SheetChoice& choice);

  std::vector<std::string> names_;
  std::vector<std::optional<Sheet>> sheets_;  // parallel to names_
};

}  // namespace rf
