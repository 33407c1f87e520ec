/*
 * Checks the xlsx reader, the threshold dictionary built from its cells and the command-line
 * program on top of both, by generating workbooks in a temporary directory and reading them back.
 * Input comes from two sources: workbooks written through libxlsxwriter, and zips put together
 * part by part with libzip, which can carry XML that the writer would not produce. The in-process
 * tests compare cells, limits and the text of thrown errors. The Cli tests start the program as a
 * child process and compare exit code and output, so they also fix its text format. Row 1 and
 * column 1 are the reader's first, while libxlsxwriter counts both from 0.
 */
#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/errors.h"
#include "common/numbers.h"
#include "common/text_util.h"
#include "rf/threshold_workbook.h"
#include "support/guarded_fifo.h"
#include "support/run_process.h"
#include "support/scoped_locale.h"
#include "support/temp_dir.h"

namespace {

using rf::CellValue;
using rf::XlsxWorkbook;

// Writes the threshold sample as sheet "ATE" behind a first sheet, as the
// shared sample says: numbers as numeric cells, column A and the RF_GAIN
// limits as text.
std::string sample_workbook(const testsupport::TempDir& dir) {
  const std::string path = (dir.path() / "Threshold.xlsx").string();
  testsupport::ScopedLocale c_numbers(LC_NUMERIC, "C");  // libxlsxwriter prints numbers with the C library
  // The locale guard has to last until the return: libxlsxwriter keeps the cells in memory and
  // formats the numbers when workbook_close writes the file.
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* first = workbook_add_worksheet(book, "Overview");
  worksheet_write_string(first, 0, 0, "KAV200 limits", nullptr);
  // Row 1, column 4 counted from 0 is E2, which the tests read back as cell(2, 5). As the last
  // cell of this sheet it also sets max_row to 2 and max_column to 5.
  worksheet_write_number(first, 1, 4, 42, nullptr);
  lxw_worksheet* ate = workbook_add_worksheet(book, "ATE");
  std::ifstream csv(KAV_SOURCE_DIR "/tests/fixtures/rf/threshold_kav200.csv");
  // Used again after the loop. It grows by one for each CSV line, blank ones included, and so ends
  // as the zero-based index of the first free row. The tests expect the formula below, at row + 2,
  // in row 40 counted from 1, so the fixture must have 37 lines.
  int row = 0;
  for (std::string line; std::getline(csv, line); ++row) {
    // With CRLF line ends the carriage return would otherwise stick to the last cell of the row.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream cells(line);
    int column = 0;
    for (std::string cell; std::getline(cells, cell, ','); ++column) {
      // The column still advances, so "a,,b" puts b into column C and leaves B without a cell.
      if (cell.empty()) continue;
      if (column == 0 || cell.rfind("0x", 0) == 0) {
        worksheet_write_string(ate, row, column, cell.c_str(), nullptr);
      } else {
        // The parse result is used directly, so the fixture's cells outside column A must be
        // decimal numbers or start with 0x.
        worksheet_write_number(ate, row, column, *common::parse_decimal(cell), nullptr);
      }
    }
  }
  // an empty cell between two limits, a formula, a boolean
  worksheet_write_string(ate, row, 0, "UPPER_TXDCO_GAP", nullptr);
  // Fills B, C and E and leaves D unwritten. SampleSheet expects that gap to keep its place among
  // the limits.
  worksheet_write_number(ate, row, 1, 1, nullptr);
  worksheet_write_number(ate, row, 2, 2, nullptr);
  worksheet_write_number(ate, row, 4, 4, nullptr);
  // The last argument is the result stored beside the formula, which is what the reader returns.
  // This row has no text in column A, so it carries no label.
  worksheet_write_formula_num(ate, row + 2, 6, "=1+1", nullptr, 2);
  worksheet_write_boolean(ate, row + 2, 7, 1, nullptr);
  // The close writes the file and frees the book with its sheets, so no sheet pointer may be used
  // after it.
  EXPECT_EQ(workbook_close(book), LXW_NO_ERROR);
  return path;
}

// Sheets are looked up by index from 0 or by name. every_sheet() is needed because both sheets are
// read here, and a sheet that was not chosen throws when asked for.
TEST(Xlsx, SheetsCellsAndTypes) {
  testsupport::TempDir dir;
  const XlsxWorkbook book = XlsxWorkbook::open(sample_workbook(dir), rf::SheetChoice::every_sheet());
  EXPECT_EQ(book.sheet_names(), (std::vector<std::string>{"Overview", "ATE"}));
  const rf::Sheet& first = book.sheet(0);
  EXPECT_EQ(first.cell(1, 1), CellValue::of_text("KAV200 limits"));
  EXPECT_EQ(first.cell(2, 5), CellValue::of_number(42));
  EXPECT_EQ(first.max_row(), 2);
  EXPECT_EQ(first.max_column(), 5);
  // D2 lies inside the used range but was never written; it reads as an empty cell and does not
  // throw.
  EXPECT_TRUE(first.cell(2, 4).is_empty());
  const rf::Sheet& ate = book.sheet("ATE");
  EXPECT_EQ(ate.cell(2, 1), CellValue::of_text("UPPER_vdd33"));
  EXPECT_EQ(ate.cell(2, 2), CellValue::of_number(3600));
  // A hexadecimal limit has to stay the text it was, not become the number 48.
  EXPECT_EQ(ate.cell(36, 2), CellValue::of_text("0x30"));
  EXPECT_EQ(ate.cell(40, 7), CellValue::of_number(2));  // a formula's cached value
  EXPECT_EQ(ate.cell(40, 8).kind, CellValue::Kind::boolean);
  EXPECT_THROW(book.sheet("Nope"), std::out_of_range);
  EXPECT_THROW(book.sheet(2), std::out_of_range);
}

// Takes the same workbook one step further: an UPPER_ row and a LOWER_ row with the same remaining
// label become one entry with two lists of limits. The keys follow the order of the sheet, so
// UPPER_vdd33 in row 2 makes vdd33 the first.
TEST(Thresholds, SampleSheet) {
  testsupport::TempDir dir;
  const rf::ThresholdDict dict = rf::get_threshold_dict("ATE", sample_workbook(dir));
  ASSERT_EQ(dict.size(), 19u);
  EXPECT_EQ(dict.keys().front(), "vdd33");
  EXPECT_EQ(dict.at("RX_GAIN_CHECK").lower,
            (std::vector<CellValue>{CellValue::of_number(40), CellValue::of_number(40), CellValue::of_number(40)}));
  EXPECT_EQ(dict.at("rssi_diff").upper, std::vector<CellValue>{CellValue::of_number(6)});
  EXPECT_EQ(dict.at("RF_GAIN").lower, std::vector<CellValue>{CellValue::of_text("0x10")});
  // The unwritten D cell becomes an empty text, so 4 stays the fourth limit. If gaps were dropped,
  // later limits would slide to the wrong position.
  EXPECT_EQ(dict.at("TXDCO_GAP").upper, (std::vector<CellValue>{CellValue::of_number(1), CellValue::of_number(2),
                                                                CellValue::of_text(""), CellValue::of_number(4)}));
  // An UPPER_ row without its LOWER_ partner still makes an entry, with an empty lower list.
  EXPECT_TRUE(dict.at("TXDCO_GAP").lower.empty());
  // The message is part of the contract, as it must list the sheets that do exist. EXPECT_THROW
  // would check the type alone, so the exception is caught by hand and FAIL covers the case of no
  // exception.
  try {
    rf::get_threshold_dict("NoSuchSheet", sample_workbook(dir));
    FAIL() << "a workbook without its sheet gave limits";
  } catch (const common::FileError& error) {
    EXPECT_NE(std::string(error.what()).find("the workbook has no sheet NoSuchSheet (sheets: Overview, ATE)"),
              std::string::npos)
        << error.what();
  }
}

// A sheet "ATE" of labelled rows: {label, limits...}, numbers where they parse.
std::string ate_workbook(const testsupport::TempDir& dir, const std::vector<std::vector<std::string>>& rows,
                         bool numeric_label = false, const std::string& name = "t.xlsx") {
  const std::string path = (dir.path() / name).string();
  testsupport::ScopedLocale c_numbers(LC_NUMERIC, "C");  // libxlsxwriter prints numbers with the C library
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* ate = workbook_add_worksheet(book, "ATE");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      // An empty string leaves the cell out of the file altogether, which is how LabelRules gets a
      // row without a label.
      if (rows[r][c].empty()) continue;
      const auto number = common::parse_decimal(rows[r][c]);
      // Column A is text even when it looks like a number, unless numeric_label is set. The Errors
      // test sets it to turn the label "7" into a numeric cell.
      if (number && (c > 0 || numeric_label)) {
        worksheet_write_number(ate, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), *number, nullptr);
      } else {
        worksheet_write_string(ate, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), rows[r][c].c_str(), nullptr);
      }
    }
  }
  workbook_close(book);
  return path;
}

// The key is what remains after the first six characters of the label, the length of "UPPER_",
// even if the label does not begin with that word: UPPERX_ABC gives _ABC and MY_UPPER_ABC gives
// ER_ABC. The title row and the row with an empty label add no key.
TEST(Thresholds, LabelRules) {
  testsupport::TempDir dir;
  const auto dict = rf::get_threshold_dict("ATE", ate_workbook(dir, {{"title"},
                                                                     {"UPPERX_ABC", "1"},
                                                                     {"MY_UPPER_ABC", "2"},
                                                                     {"UPPER_X", "5", "6"},
                                                                     {"LOWER_X", "1"},
                                                                     {"UPPER_X", "7"},
                                                                     {"", "99"},
                                                                     {"UPPER_Y", "3"}}));
  EXPECT_EQ(dict.keys(), (std::vector<std::string>{"_ABC", "ER_ABC", "X", "Y"}));
  // The second UPPER_X row replaces the whole list, so 5 and 6 are gone and 7 stands alone, while
  // X is still a single key in its first place.
  EXPECT_EQ(dict.at("X").upper, std::vector<CellValue>{CellValue::of_number(7)});
  EXPECT_TRUE(dict.at("X").lower.empty());  // the LOWER row between two UPPER rows is lost
}

TEST(Thresholds, DecimalLimitsWhateverTheLocale) {
  // the whole suite runs again under LC_ALL=de_DE.UTF-8; make sure that run
  // really has a comma for the decimal point
  const char* all = std::getenv("LC_ALL");
  if (all && std::string(all) == "de_DE.UTF-8") {
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }
  testsupport::TempDir dir;
  // The helper's guard ends when it returns, so only the writing is held to the C locale and the
  // reading runs under the locale of the suite. A parser that follows a comma locale would stop at
  // the 1 of 1.5.
  const auto dict = rf::get_threshold_dict("ATE", ate_workbook(dir, {{"UPPER_X", "1.5", "-0.25"}}));
  EXPECT_EQ(dict.at("X").upper, (std::vector<CellValue>{CellValue::of_number(1.5), CellValue::of_number(-0.25)}));
}

TEST(Thresholds, Errors) {
  testsupport::TempDir dir;
  struct Case {
    std::string path;
    const char* reason;
  };
  const std::string not_zip = dir.write("plain.xlsx", "just text");
  testsupport::GuardedFifo fifo(dir.path() / "fifo.xlsx");
  // Both generated workbooks exist before the loop reads the first one. The second therefore needs
  // its own file name; with the default t.xlsx it would overwrite the first. The row numbers in
  // the expected messages count from 1.
  const Case cases[] = {
      {ate_workbook(dir, {{"LOWER_X", "1"}, {"UPPER_X", "2"}}), "row 1: LOWER_X comes before the UPPER row of X"},
      {ate_workbook(dir, {{"UPPER_X", "2"}, {"7", "1"}}, true, "numeric.xlsx"), "row 2: column A holds no text label"},
      {(dir.path() / "missing.xlsx").string(), "no such file"},
      {not_zip, "not an xlsx workbook"},
      // libzip's own open would wait for a writer for ever
      {fifo.path(), "cannot open workbook: is a FIFO, not a regular file"},
      {"/dev/null", "cannot open workbook: is a device, not a regular file"},
  };
  for (const Case& c : cases) {
    try {
      rf::get_threshold_dict("ATE", c.path);
      // ADD_FAILURE lets the remaining cases run, whereas FAIL would leave the test at the first
      // one.
      ADD_FAILURE() << c.reason << ": accepted";
    } catch (const common::FileError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
  // The FIFO must be refused by its file type before an open can block on it, so the guard should
  // have had nothing to release.
  EXPECT_FALSE(fifo.had_to_release());
}

// A zip made by hand: the parts given, nothing else.
std::string hand_made(const testsupport::TempDir& dir, const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& parts) {
  const std::string path = (dir.path() / name).string();
  int error = 0;
  // ZIP_TRUNCATE starts from an empty archive even if a file of this name exists, so the result
  // holds the given parts alone.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [part, text] : parts) {
    char* copy = static_cast<char*>(malloc(text.size()));
    memcpy(copy, text.data(), text.size());
    // libzip reads the buffer when zip_close runs, not here, so the memory must stay valid until
    // then. The 1 passes ownership to libzip, which releases it with free; that is why the copy
    // comes from malloc.
    zip_file_add(zip, part.c_str(), zip_source_buffer(zip, copy, text.size(), 1), ZIP_FL_OVERWRITE);
  }
  zip_close(zip);
  return path;
}

// A sheet is found in two steps: this part gives the name ATE the id rId1, and kRels maps rId1 to
// a file. The id must be the same in both strings.
const char* kWorkbook = R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
                        R"(<sheets><sheet name="ATE" sheetId="1" r:id="rId1"/></sheets></workbook>)";
// The target is relative to the folder of the workbook part, so the tests store the sheet as
// xl/worksheets/sheet1.xml.
const char* kRels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                    R"(<Relationship Id="rId1" Type="worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";

TEST(Xlsx, InlineStringsAndMissingParts) {
  testsupport::TempDir dir;
  // Inline strings need hand-written XML because libxlsxwriter puts text into a shared string
  // table by default. B1 consists of two formatted runs, "0x" and "30", which must be joined to
  // "0x30". The archive has no shared string part, and the reader has to accept that.
  const std::string sheet =
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>UPPER_RF_GAIN</t></is></c>)"
      R"(<c r="B1" t="inlineStr"><is><r><t>0x</t></r><r><t>30</t></r></is></c></row>)"
      R"(<row r="3"><c r="A3" t="inlineStr"><is><t>LOWER_RF_GAIN</t></is></c><c r="C3"><v>16</v></c></row>)"
      R"(</sheetData></worksheet>)";
  const std::string path = hand_made(
      dir, "inline.xlsx",
      {{"xl/workbook.xml", kWorkbook}, {"xl/_rels/workbook.xml.rels", kRels}, {"xl/worksheets/sheet1.xml", sheet}});
  const auto dict = rf::get_threshold_dict("ATE", path);
  EXPECT_EQ(dict.at("RF_GAIN").upper, std::vector<CellValue>{CellValue::of_text("0x30")});
  // B3 does not exist, so an empty text holds its place and 16 from C3 stays the second limit.
  EXPECT_EQ(dict.at("RF_GAIN").lower, (std::vector<CellValue>{CellValue::of_text(""), CellValue::of_number(16)}));

  // The workbook part still lists ATE, but the file it leads to is absent. The error must name the
  // full path inside the archive, not the shorter target from the relationships.
  const std::string no_sheet =
      hand_made(dir, "nosheet.xlsx", {{"xl/workbook.xml", kWorkbook}, {"xl/_rels/workbook.xml.rels", kRels}});
  try {
    XlsxWorkbook::open(no_sheet, rf::SheetChoice::named("ATE"));
    FAIL() << "opened";
  } catch (const common::FileError& error) {
    EXPECT_NE(std::string(error.what()).find("the workbook lacks xl/worksheets/sheet1.xml"), std::string::npos);
  }
}

// The limit applies to all unpacked parts together. The sheet alone stays 300 bytes below it, but
// the workbook and relationship parts add about 400 bytes and carry the sum over. The run of
// spaces compresses to a small fraction, so the size of the file on disk would not show the
// problem.
TEST(Xlsx, RefusesAHugeEntry) {
  testsupport::TempDir dir;
  const std::string path =
      hand_made(dir, "bomb.xlsx",
                {{"xl/workbook.xml", kWorkbook},
                 {"xl/_rels/workbook.xml.rels", kRels},
                 {"xl/worksheets/sheet1.xml", std::string(XlsxWorkbook::kMaxUnpacked - 300, ' ')}});
  try {
    XlsxWorkbook::open(path, rf::SheetChoice::named("ATE"));
    FAIL() << "opened";
  } catch (const common::FileError& error) {
    EXPECT_NE(std::string(error.what()).find("larger than 64 MiB"), std::string::npos) << error.what();
  }
}

// One sheet "ATE" whose sheetData is `rows`, hand-made.
std::string one_sheet(const testsupport::TempDir& dir, const std::string& name, const std::string& rows) {
  // The rows go into the XML as they are, so a caller must pass complete row elements with any
  // special characters already escaped.
  return hand_made(dir, name,
                   {{"xl/workbook.xml", kWorkbook},
                    {"xl/_rels/workbook.xml.rels", kRels},
                    {"xl/worksheets/sheet1.xml",
                     R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
                         rows + "</sheetData></worksheet>"}});
}

TEST(Xlsx, CellsThatMustNotBeMisread) {
  testsupport::TempDir dir;
  // Type "d" marks an ISO date. It must come back as text; read as a number it might end up as
  // 2026.
  const std::string date = one_sheet(dir, "date.xlsx", R"(<row r="1"><c r="B1" t="d"><v>2026-12-15</v></c></row>)");
  EXPECT_EQ(XlsxWorkbook::open(date, rf::SheetChoice::named("ATE")).sheet("ATE").cell(1, 2),
            CellValue::of_text("2026-12-15"));
  // XFD1048576 is the last cell of the xlsx grid: X, F and D count 24, 6 and 4, and 24 * 676 + 6 *
  // 26 + 4 = 16384. It must be accepted, while the cases below go one column and one row further
  // and must be refused.
  const std::string far = one_sheet(dir, "far.xlsx", R"(<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)");
  EXPECT_EQ(XlsxWorkbook::open(far, rf::SheetChoice::named("ATE")).sheet("ATE").cell(1048576, 16384),
            CellValue::of_number(1));

  // Each input could yield a wrong value if it were read leniently. A formula without a stored
  // result must not pass for an empty cell. The second case has no references, so its position is
  // counted and must come out as A1. Forty letters or a row number of twenty digits would overflow
  // an integer. XFE1 is column 16385, one too far. "1,5" must not be cut to 1.
  const std::pair<std::string, std::string> refused[] = {
      {R"(<row r="2"><c r="A2"><v>1</v></c><c r="C2"><f>A2*2</f></c></row>)",
       "cell C2 holds a formula without a computed value; recalculate and save the workbook"},
      {R"(<row><c><f t="shared" si="0"/></c></row>)", "cell A1 holds a formula without a computed value"},
      {R"(<row r="1"><c r=")" + std::string(40, 'Z') + R"(1"><v>1</v></c></row>)", "bad cell reference"},
      {R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)", "bad cell reference XFE1"},
      {R"(<row r="1"><c r="A1048577"><v>1</v></c></row>)", "bad cell reference A1048577"},
      {R"(<row r="99999999999999999999"><c><v>1</v></c></row>)", "bad row number 99999999999999999999"},
      {R"(<row r="1"><c r="A1"><v>1,5</v></c></row>)", "cell A1 holds no number: 1,5"},
  };
  int n = 0;
  for (const auto& [rows, reason] : refused) {
    const std::string path = one_sheet(dir, "refused" + std::to_string(++n) + ".xlsx", rows);
    try {
      XlsxWorkbook::open(path, rf::SheetChoice::named("ATE"));
      ADD_FAILURE() << reason << ": accepted";
    } catch (const common::FileError& error) {
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
  }
}

// The first sheet is broken on purpose: its XML stops inside a cell that holds no number. Opening
// with ATE chosen can succeed only if that part is left unparsed, and the last check, which
// chooses the first sheet, shows that parsing it does fail.
TEST(Xlsx, OnlyTheChosenSheetsAreParsed) {
  testsupport::TempDir dir;
  const char* workbook = R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
                         R"(<sheet name="Notes" sheetId="1" r:id="rId1"/><sheet name="ATE" sheetId="2" r:id="rId2"/>)"
                         R"(</sheets></workbook>)";
  const char* rels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                     R"(<Relationship Id="rId1" Type="worksheet" Target="worksheets/sheet1.xml"/>)"
                     R"(<Relationship Id="rId2" Type="worksheet" Target="worksheets/sheet2.xml"/></Relationships>)";
  // The second sheet gives no cell references, so its two cells take their places by order, as A1
  // and B1.
  const std::string path =
      hand_made(dir, "two.xlsx",
                {{"xl/workbook.xml", workbook},
                 {"xl/_rels/workbook.xml.rels", rels},
                 {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c><v>not a number"},
                 {"xl/worksheets/sheet2.xml",
                  R"(<worksheet><sheetData><row><c t="inlineStr"><is><t>UPPER_X</t></is></c><c><v>2</v></c></row>)"
                  "</sheetData></worksheet>"}});
  const XlsxWorkbook book = XlsxWorkbook::open(path, rf::SheetChoice::named("ATE"));
  // The names come from the workbook part, so the list also has the sheet that was not read.
  EXPECT_EQ(book.sheet_names(), (std::vector<std::string>{"Notes", "ATE"}));
  EXPECT_EQ(book.sheet("ATE").cell(1, 2), CellValue::of_number(2));
  // A sheet that exists but was not chosen must throw; an empty sheet in its place would look like
  // real data.
  EXPECT_THROW(book.sheet("Notes"), std::logic_error);
  EXPECT_EQ(rf::get_threshold_dict("ATE", path).at("X").upper, std::vector<CellValue>{CellValue::of_number(2)});
  EXPECT_THROW(XlsxWorkbook::open(path, rf::SheetChoice::first_sheet()), common::FileError);
}

TEST(CliWorkbook, XlsxAndThresholds) {
  testsupport::TempDir dir;
  const std::string path = sample_workbook(dir);
  // Without --sheet the program prints the first sheet: one line with the sheet names, then one
  // JSON line for each row that has cells.
  const auto sheets = testsupport::run_process(KAV_CLI_PATH, {"xlsx", path});
  ASSERT_EQ(sheets.exit_code, 0) << sheets.err;
  EXPECT_EQ(sheets.out,
            "{\"sheets\":[\"Overview\",\"ATE\"],\"sheet\":\"Overview\"}\n"
            "{\"row\":1,\"cells\":{\"A\":\"KAV200 limits\"}}\n"
            "{\"row\":2,\"cells\":{\"E\":42.0}}\n");
  // a far-away cell is one line, not a rectangle of empty cells
  const std::string far = one_sheet(dir, "far.xlsx", R"(<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)");
  const auto sparse = testsupport::run_process(KAV_CLI_PATH, {"xlsx", far});
  EXPECT_EQ(sparse.out, "{\"sheets\":[\"ATE\"],\"sheet\":\"ATE\"}\n{\"row\":1048576,\"cells\":{\"XFD\":1.0}}\n");

  const auto limits = testsupport::run_process(KAV_CLI_PATH, {"thresholds", path});
  ASSERT_EQ(limits.exit_code, 0) << limits.err;
  // ordered_json keeps the keys as printed. The plain json type sorts them, and the check on the
  // first key would mean nothing.
  const auto dict = nlohmann::ordered_json::parse(limits.out);
  EXPECT_EQ(dict.begin().key(), "vdd33");
  // Each value is a pair of lists, lower limits first and upper limits second.
  EXPECT_EQ(dict["RF_GAIN"], nlohmann::ordered_json::parse(R"([["0x10"], ["0x30"]])"));
  EXPECT_EQ(dict["TXIQ"], nlohmann::ordered_json::parse(R"([[0.0, -10.0], [20.0, 5.0]])"));

  // An option without its value and an unknown sheet name both end with exit code 2.
  EXPECT_EQ(testsupport::run_process(KAV_CLI_PATH, {"thresholds", path, "--sheet"}).exit_code, 2);
  const auto missing = testsupport::run_process(KAV_CLI_PATH, {"xlsx", path, "--sheet", "Nope"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("no sheet 'Nope'"), std::string::npos);
}

}  // namespace

namespace {

// Fixes the four exit codes of rf-judge: 0 for a pass, 1 for a failed judgement or unreadable
// input, 2 for wrong arguments and 3 for a record that cannot be evaluated.
TEST(CliRfJudge, SharedSampleAndFailures) {
  testsupport::TempDir dir;
  const std::string workbook = sample_workbook(dir);
  const std::string sample = KAV_SOURCE_DIR "/tests/fixtures/rf/kav200_selftest.log";
  const auto pass =
      testsupport::run_process(KAV_CLI_PATH, {"rf-judge", "--family", "KAV200-L7", "--workbook", workbook, sample});
  EXPECT_EQ(pass.exit_code, 0) << pass.err;
  std::vector<std::string> lines;
  std::istringstream out(pass.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // An ASSERT, because the lines up to index 7 are read next and must exist.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "rf test start test 1 time...");
  EXPECT_EQ(lines[1], "phy_version: 4390, 2e4c1f2, Mar 12 2025");
  EXPECT_EQ(lines[2], "CHIP_VERSION: 3");
  EXPECT_EQ(lines[3], "CHIP_ID: 0x00F1A203");
  EXPECT_EQ(lines[4], "RF RELATED TEST:");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "TESTITEM           TESTVALUE           SPEC_L    SPEC_H    RESULT");
  // The padding is compared too, down to the two spaces after PASS.
  EXPECT_EQ(lines[7], "vdd33               3302                3000.0    3600.0    PASS  ");
  EXPECT_EQ(lines.back(), "verdict: PASS");
  EXPECT_NE(pass.out.find("RF GAIN             0x24                0x10      0x30      PASS  "), std::string::npos);
  EXPECT_NE(pass.out.find("RX_NOISEFLOOR       -376,-380,-378.0    -400.0    -360.0    PASS  "), std::string::npos);
  const auto kav100 = testsupport::run_process(KAV_CLI_PATH, {"rf-judge", "--family", "KAV100", "--workbook", workbook,
                                                              KAV_SOURCE_DIR "/tests/fixtures/rf/kav100_selftest.log"});
  EXPECT_EQ(kav100.exit_code, 0) << kav100.out;
  EXPECT_NE(kav100.out.find("FB_RXRSSI           -40,-50,-45.0       -60.0     -30.0     PASS  "), std::string::npos)
      << kav100.out;  // every figure of the line, each against its own limits

  // The stream iterator needs an lvalue stream, and the dereferenced unique_ptr gives one that
  // lives to the end of this full expression. If the fixture's dut_rxrssi figures change, the
  // replacement no longer applies and the edit here must follow.
  const std::string rssi_gap = dir.write(
      "low.log",
      common::replace_all(std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(sample)), {}),
                          "dut_rxrssi: -47,-42,-49,",
                          "dut_rxrssi: -55,-42,-49,"));  // within the limits, but 10 below the feedback side
  const auto fail =
      testsupport::run_process(KAV_CLI_PATH, {"rf-judge", "--family", "KAV200-L7", "--workbook", workbook, rssi_gap});
  EXPECT_EQ(fail.exit_code, 1);
  // The row passes its own limits of -60 to -30, yet the verdict is FAIL: the gap between the two
  // sides is judged apart from the rows.
  EXPECT_NE(
      fail.out.find(
          "DUT_RXRSSI          -42                 -60.0     -30.0     PASS  \n--<RX TEST FAIL>--\nverdict: FAIL\n"),
      std::string::npos)
      << fail.out;
  // The three figures are highest, lowest and mean: -55, -42 and -49 add up to -146, and a third
  // of that is -48.7.
  EXPECT_NE(fail.out.find("dut_rxrssi          -42,-55,-48.7       -60.0     -30.0     PASS  "), std::string::npos);

  const std::string cut_short = dir.write("cut.log", "MODULE_TEST START!!!\nvdd33=3302\n");
  const auto unreadable =
      testsupport::run_process(KAV_CLI_PATH, {"rf-judge", "--family", "KAV200", "--workbook", workbook, cut_short});
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_NE(unreadable.out.find("analog test exception: no RF record in the log file (no end marker)\n"),
            std::string::npos)
      << unreadable.out;

  // This log has its end marker, spelt EDN, so the record is found and the error comes from its
  // content: FREQ_OFFSET appears with no fb_rx_num line before it.
  const std::string broken = dir.write("broken.log", "MODULE_TEST START!!!\nFREQ_OFFSET,5,-3,2,\nMODULE_TEST EDN!!!\n");
  const auto error = testsupport::run_process(
      KAV_CLI_PATH, {"rf-judge", "--family", "KAV200", "--workbook", workbook, "--no-analog", broken});
  EXPECT_EQ(error.exit_code, 3);
  EXPECT_NE(error.out.find("verdict: ERROR a FREQ_OFFSET line before any fb_rx_num line"), std::string::npos)
      << error.out;

  // The missing --workbook option and the unknown family are mistakes in the call, hence 2 and not
  // 1.
  EXPECT_EQ(testsupport::run_process(KAV_CLI_PATH, {"rf-judge", "--family", "KAV200", sample}).exit_code, 2);
  EXPECT_EQ(testsupport::run_process(KAV_CLI_PATH, {"rf-judge", "--family", "NOPE", "--workbook", workbook, sample})
                .exit_code,
            2);
  // unreadable input is a failed answer, as for every other command
  for (const auto& [book, log] : {std::pair<std::string, std::string>{"/nonexistent.xlsx", sample},
                                  {workbook, dir.path().string() + "/nonexistent.log"}}) {
    const auto unread =
        testsupport::run_process(KAV_CLI_PATH, {"rf-judge", "--family", "KAV200", "--workbook", book, log});
    EXPECT_EQ(unread.exit_code, 1) << book << log;
    EXPECT_NE(unread.err.find("nonexistent"), std::string::npos) << unread.err;
    // Nothing may reach standard output, so a caller cannot take a partial report for a result.
    EXPECT_EQ(unread.out, "");
  }
}

}  // namespace
