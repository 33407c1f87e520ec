#pragma once

#include <map>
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
  const CellValue& cell(int row, int column) const;
  // The used range: the last row and column that hold a cell (0 when none).
  int max_row() const { return max_row_; }
  int max_column() const { return max_column_; }
  void set(int row, int column, CellValue value);

 private:
  std::map<std::pair<int, int>, CellValue> cells_;
  int max_row_ = 0;
  int max_column_ = 0;
};

class Container;  // the zip archive of a workbook, while it is read

// An Office Open XML workbook (.xlsx), read whole when opened; nothing stays
// open. A missing file, a file that is no zip, a missing part or an entry
// larger than 64 MiB unpacked throws common::FileError.
class XlsxWorkbook {
 public:
  static XlsxWorkbook open(const std::string& path);
  // A workbook's bytes; `name` stands for the file in messages.
  static XlsxWorkbook from_bytes(const std::string& bytes, const std::string& name);

  // In workbook order.
  const std::vector<std::string>& sheet_names() const { return names_; }
  bool has_sheet(const std::string& name) const;
  const Sheet& sheet(const std::string& name) const;  // throws std::out_of_range
  const Sheet& sheet(std::size_t index) const;        // throws std::out_of_range

  static constexpr std::size_t kMaxEntry = 64u << 20;

 private:
  static XlsxWorkbook read(const Container& zip);

  std::vector<std::string> names_;
  std::vector<Sheet> sheets_;
};

}  // namespace rf
