/*
 * Reads a workbook out of its zip container into cell maps that need no file afterwards. Opening
 * builds a container, then reads the relationships, the shared strings and the sheet list, since a
 * sheet's part is found through the first and its cells point into the second. Each chosen sheet
 * is then walked once as XML and its filled cells are stored by row and column. The container
 * counts the unpacked bytes of the parts read from it and lends its path to the error messages of
 * the parsing functions.
 */
#include "rf/xlsx_reader.h"

#include <zip.h>

#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "common/errors.h"
#include "common/input_file.h"
#include "common/numbers.h"

namespace rf {

// The parts of the zip container that a workbook needs.
class Container {
 public:
  // The file is opened and checked first: libzip's own open of a FIFO would
  // wait for a writer for ever.
  explicit Container(const std::string& path) : path_(path) {
    std::optional<common::InputFile> file;
    try {
      file.emplace(path);
    } catch (const common::FileError& error) {
      std::error_code missing;
      if (!std::filesystem::exists(path, missing)) fail_open(ZIP_ER_NOENT);
      throw common::FileError(path_, 0, "cannot open workbook: " + error.reason());
    }
    int error = 0;
    // On failure libzip leaves the descriptor with the caller, so `file` must still own it when
    // fail_open throws; only after success may release() let go of it.
    archive_ = zip_fdopen(file->descriptor(), ZIP_RDONLY, &error);
    if (!archive_) fail_open(error);
    file->release();  // the archive closes it
  }
  // A workbook held in memory; `name` is for messages.
  Container(const std::string& bytes, const std::string& name) : path_(name) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip neither to copy nor to free the buffer, so `bytes` must outlive this
    // object.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source) archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (!archive_) {
      // A source belongs to the archive only once the open has succeeded; until then it is ours to
      // free.
      if (source) zip_source_free(source);
      fail_open(code);
    }
  }

  [[noreturn]] void fail_open(int error) const {
    zip_error_t detail;
    zip_error_init_with_code(&detail, error);
    // Copied into a string before zip_error_fini, which may free the text that zip_error_strerror
    // points to.
    const std::string reason = error == ZIP_ER_NOENT   ? "no such file"
                               : error == ZIP_ER_NOZIP ? "not an xlsx workbook (no zip archive)"
                                                       : zip_error_strerror(&detail);
    zip_error_fini(&detail);
    throw common::FileError(path_, 0, "cannot open workbook: " + reason);
  }
  ~Container() { zip_discard(archive_); }
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  bool has(const std::string& name) const { return zip_name_locate(archive_, name.c_str(), 0) >= 0; }

  // One part, unpacked; all parts read together stay under the bound, so a
  // zip bomb costs nothing.
  std::string read(const std::string& name) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive_, name.c_str(), 0, &stat) != 0) fail("the workbook lacks " + name);
    // The size stated in the archive is checked before any memory is taken. The subtraction cannot
    // wrap, since unpacked_ never passes the bound: with 60 MiB counted under a bound of 64, a
    // part of 5 fails against the 4 left.
    if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > XlsxWorkbook::kMaxUnpacked - unpacked_) {
      fail("the parts read up to " + name + " are larger than 64 MiB unpacked");
    }
    unpacked_ += static_cast<std::size_t>(stat.size);
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(archive_, name.c_str(), 0), zip_fclose);
    if (!file) fail("cannot read " + name);
    std::string data(static_cast<std::size_t>(stat.size), '\0');
    zip_int64_t got = 0;
    // zip_fread may hand over less than asked for, hence the loop. A part that ends before its
    // stated size gives 0 and fails, instead of returning text padded with zero bytes.
    while (got < static_cast<zip_int64_t>(data.size())) {
      const zip_int64_t n = zip_fread(file.get(), data.data() + got, data.size() - static_cast<std::size_t>(got));
      if (n <= 0) fail("cannot read " + name + ": " + zip_strerror(archive_));
      got += n;
    }
    return data;
  }

  [[noreturn]] void fail(const std::string& reason) const { throw common::FileError(path_, 0, reason); }

 private:
  std::string path_;
  zip_t* archive_ = nullptr;
  mutable std::size_t unpacked_ = 0;  // bytes of the parts read so far
};

namespace {

// Sheet::cell returns a reference, so cells that are not stored need an object that outlives the
// call.
const CellValue kEmpty;
constexpr const char* kRelationshipsNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string attribute(const QXmlStreamReader& xml, const char* name) {
  return xml.attributes().value(QLatin1String(name)).toString().toStdString();
}

// Relationship id to the target's path inside the container.
std::map<std::string, std::string> relationships(const std::string& xml_text) {
  std::map<std::string, std::string> targets;
  QXmlStreamReader xml(QByteArray::fromStdString(xml_text));
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == QLatin1String("Relationship")) {
      std::string target = attribute(xml, "Target");
      // Names in the zip have no leading slash, and a relative target counts from xl/:
      // '/xl/worksheets/sheet1.xml' and 'worksheets/sheet1.xml' both give
      // 'xl/worksheets/sheet1.xml'.
      if (!target.empty() && target.front() == '/') {
        target.erase(0, 1);
      } else {
        target = "xl/" + target;
      }
      targets[attribute(xml, "Id")] = target;
    }
  }
  return targets;
}

// The text of a string item: <t> directly, or the <t> of its rich-text runs.
std::string string_item(QXmlStreamReader& xml, const QString& end) {
  // Expects the reader on the item's start tag and leaves it on the matching end tag. Run elements
  // need no branch of their own, as the loop walks into them and joins their texts.
  std::string text;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == QLatin1String("t")) {
      text += xml.readElementText().toStdString();
    } else if (xml.isStartElement() && (xml.name() == QLatin1String("rPh"))) {
      xml.skipCurrentElement();  // phonetic hints are not part of the text
    } else if (xml.isEndElement() && xml.name() == end) {
      break;
    }
  }
  return text;
}

std::vector<std::string> shared_strings(const std::string& xml_text) {
  std::vector<std::string> strings;
  QXmlStreamReader xml(QByteArray::fromStdString(xml_text));
  while (!xml.atEnd()) {
    xml.readNext();
    // An item without text still adds an entry, because cells refer to these strings by position.
    if (xml.isStartElement() && xml.name() == QLatin1String("si")) strings.push_back(string_item(xml, "si"));
  }
  return strings;
}

// "AB12" to row 12, column 28, within the spreadsheet's limits.
bool parse_reference(const std::string& ref, int& row, int& column) {
  std::size_t i = 0;
  column = 0;
  // 'AB12' gives A = 1, then 1 * 26 + 2 = 28. The column test ends the loop once the limit is
  // passed, so a long run of letters cannot overflow.
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && column <= Sheet::kMaxColumns) {
    column = column * 26 + (ref[i++] - 'A' + 1);
  }
  const auto number = common::parse_whole(std::string_view(ref).substr(i));
  // The digit test is needed because parse_whole also takes blanks and a sign, which would let
  // 'A+5' through.
  if (!number || i == ref.size() || !std::isdigit(static_cast<unsigned char>(ref[i]))) return false;
  row = *number > 0 && *number <= Sheet::kMaxRows ? static_cast<int>(*number) : 0;
  return column > 0 && column <= Sheet::kMaxColumns && row > 0;
}

// "AB12" for row 12, column 28.
std::string reference(int row, int column) {
  return column_name(column) + std::to_string(row);
}

// What a <c> element holds, before its type is applied.
struct RawCell {
  std::string type;  // the t attribute
  std::string value;
  bool has_value = false;
  std::string inline_text;
  bool has_inline = false;
  bool has_formula = false;
};

// The row a <row> element starts: its r attribute, or the one after `row`.
int row_number(const QXmlStreamReader& xml, int row, const Container& zip, const std::string& part) {
  const std::string number = attribute(xml, "r");
  // A row may leave out its number: after row 5 it is then row 6, and the first is row 1, as
  // read_sheet starts from 0.
  if (number.empty()) return row + 1;
  const auto value = common::parse_whole(number);
  if (!value || *value < 1 || *value > Sheet::kMaxRows) zip.fail(part + ": bad row number " + number);
  return static_cast<int>(*value);
}

// The children of a <c> element, up to its end.
RawCell raw_cell(QXmlStreamReader& xml) {
  RawCell raw;
  raw.type = attribute(xml, "t");
  while (!xml.atEnd()) {
    xml.readNext();
    // Each branch below consumes its child up to that child's end tag, so the end tag met here is
    // the cell's own.
    if (xml.isEndElement() && xml.name() == QLatin1String("c")) break;
    if (!xml.isStartElement()) continue;
    if (xml.name() == QLatin1String("v")) {
      raw.value = xml.readElementText().toStdString();
      raw.has_value = true;
    } else if (xml.name() == QLatin1String("is")) {
      raw.inline_text = string_item(xml, "is");
      raw.has_inline = true;
    } else {
      // <f>: the value computed when the workbook was saved is what counts
      raw.has_formula = raw.has_formula || xml.name() == QLatin1String("f");
      xml.skipCurrentElement();
    }
  }
  return raw;
}

// The value of the cell at `row`, `column` of the sheet `part` by its type.
CellValue cell_value(const RawCell& raw, const std::vector<std::string>& strings, const Container& zip,
                     const std::string& part, int row, int column) {
  auto where = [&] { return part + ": cell " + reference(row, column); };
  CellValue cell;
  const std::string& type = raw.type;
  // Comes first because an inline text has no v element, and the next branch would take it for an
  // empty cell.
  if (type == "inlineStr") {
    if (raw.has_inline) cell = CellValue::of_text(raw.inline_text);
  } else if (!raw.has_value) {
    // a cell with style only; a formula the writer never computed has no
    // value to read, and taking it for empty would drop a limit unseen
    if (raw.has_formula) {
      zip.fail(where() + " holds a formula without a computed value; recalculate and save the workbook");
    }
  } else if (type == "s") {
    // Positions count from 0, so with three strings 0 to 2 are valid. The sign is tested before
    // the cast to unsigned.
    const auto index = common::parse_whole(raw.value);
    if (!index || *index < 0 || static_cast<unsigned long long>(*index) >= strings.size()) {
      zip.fail(where() + " names a shared string that does not exist");
    }
    cell = CellValue::of_text(strings[static_cast<std::size_t>(*index)]);
  } else if (type == "str" || type == "e" || type == "d") {
    cell = CellValue::of_text(raw.value);
  } else if (type == "b") {
    cell.kind = CellValue::Kind::boolean;
    cell.boolean = raw.value == "1";
  } else {
    // A missing type means a number; an unknown type lands here too and fails unless its value
    // reads as a decimal.
    const auto number = common::parse_decimal(raw.value);
    if (!number) zip.fail(where() + " holds no number: " + raw.value);
    cell = CellValue::of_number(*number);
  }
  return cell;
}

Sheet read_sheet(const std::string& xml_text, const std::vector<std::string>& strings, const Container& zip,
                 const std::string& part) {
  Sheet sheet;
  QXmlStreamReader xml(QByteArray::fromStdString(xml_text));
  int row = 0;
  int next_column = 1;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == QLatin1String("row")) {
      row = row_number(xml, row, zip, part);
      next_column = 1;
      continue;
    }
    if (xml.name() != QLatin1String("c")) continue;
    // A cell without a reference sits right after the one before it: after B3 comes C3. A
    // reference that is given wins over the row element, for that cell alone.
    int cell_row = row, column = next_column;
    const std::string ref = attribute(xml, "r");
    if (!ref.empty() && !parse_reference(ref, cell_row, column)) zip.fail(part + ": bad cell reference " + ref);
    next_column = column + 1;
    CellValue cell = cell_value(raw_cell(xml), strings, zip, part, cell_row, column);
    // Empty cells are not stored, so cells that carry only a style do not stretch max_row and
    // max_column.
    if (!cell.is_empty()) sheet.set(cell_row, column, std::move(cell));
  }
  // atEnd() is also true after a syntax error, so without this test a damaged sheet would pass as
  // a shorter one.
  if (xml.hasError()) zip.fail(part + ": " + xml.errorString().toStdString());
  return sheet;
}

}  // namespace

std::string column_name(int column) {
  std::string letters;
  // The letters have no zero, hence the minus one: 28 gives 27 % 26 = 1, a B, then 27 / 26 = 1, an
  // A, so 'AB'; 26 gives Z and stops at 25 / 26 = 0.
  for (; column > 0; column = (column - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
  }
  return letters;
}

const CellValue& Sheet::cell(int row, int column) const {
  auto it = cells_.find({row, column});
  return it == cells_.end() ? kEmpty : it->second;
}

void Sheet::set(int row, int column, CellValue value) {
  cells_[{row, column}] = std::move(value);
  max_row_ = std::max(max_row_, row);
  max_column_ = std::max(max_column_, column);
}

XlsxWorkbook XlsxWorkbook::open(const std::string& path, const SheetChoice& choice) {
  // The container closes on return, so a sheet left out by `choice` cannot be loaded later from
  // the result.
  Container zip(path);
  return read(zip, choice);
}

XlsxWorkbook XlsxWorkbook::from_bytes(const std::string& bytes, const std::string& name, const SheetChoice& choice) {
  Container zip(bytes, name);
  return read(zip, choice);
}

XlsxWorkbook XlsxWorkbook::read(const Container& zip, const SheetChoice& choice) {
  const auto targets = relationships(zip.read("xl/_rels/workbook.xml.rels"));
  const std::vector<std::string> strings =
      zip.has("xl/sharedStrings.xml") ? shared_strings(zip.read("xl/sharedStrings.xml")) : std::vector<std::string>{};
  XlsxWorkbook book;
  QXmlStreamReader xml(QByteArray::fromStdString(zip.read("xl/workbook.xml")));
  std::vector<std::pair<std::string, std::string>> listed;  // name, part
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement() || xml.name() != QLatin1String("sheet")) continue;
    const std::string name = attribute(xml, "name");
    // Looked up by namespace first, since a file may bind another prefix than r; the plain name
    // r:id is the fallback.
    const std::string id =
        xml.attributes().value(QLatin1String(kRelationshipsNs), QLatin1String("id")).toString().toStdString();
    auto target = targets.find(id.empty() ? attribute(xml, "r:id") : id);
    if (target == targets.end()) zip.fail("xl/workbook.xml: sheet " + name + " has no part");
    listed.emplace_back(name, target->second);
  }
  if (xml.hasError()) zip.fail("xl/workbook.xml: " + xml.errorString().toStdString());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto& [name, part] = listed[i];
    const bool chosen = choice.all || (choice.first && i == 0) ||
                        std::find(choice.names.begin(), choice.names.end(), name) != choice.names.end();
    book.names_.push_back(name);
    // A sheet that was not chosen gets an empty slot, so names_ and sheets_ keep the same indexes.
    book.sheets_.push_back(chosen ? std::optional<Sheet>(read_sheet(zip.read(part), strings, zip, part))
                                  : std::nullopt);
  }
  return book;
}

bool XlsxWorkbook::has_sheet(const std::string& name) const {
  // Also true for a listed sheet that was not read, for which sheet() throws std::logic_error.
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

const Sheet& XlsxWorkbook::sheet(const std::string& name) const {
  auto it = std::find(names_.begin(), names_.end(), name);
  if (it == names_.end()) throw std::out_of_range("no sheet " + name);
  return sheet(static_cast<std::size_t>(it - names_.begin()));
}

const Sheet& XlsxWorkbook::sheet(std::size_t index) const {
  if (index >= sheets_.size()) throw std::out_of_range("no sheet " + std::to_string(index + 1));
  if (!sheets_[index]) throw std::logic_error("sheet " + names_[index] + " was not read");
  return *sheets_[index];
}

}  // namespace rf
