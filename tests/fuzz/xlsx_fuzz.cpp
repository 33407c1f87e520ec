// Any bytes as an xlsx workbook: sheets and cells, or an orderly FileError.
#include <cstdint>
#include <string>

#include "common/errors.h"
#include "rf/xlsx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // FileError is the one exception caught; a different one escapes and is reported as a crash.
  try {
    const auto book = rf::XlsxWorkbook::from_bytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz",
                                                   rf::SheetChoice::every_sheet());
    for (std::size_t i = 0; i < book.sheet_names().size(); ++i) {
      const rf::Sheet& sheet = book.sheet(i);
      // Cells are numbered from 1. Stopping at 63 rows and columns keeps an input that declares a
      // huge sheet from taking too long.
      for (int row = 1; row <= sheet.max_row() && row < 64; ++row) {
        for (int column = 1; column <= sheet.max_column() && column < 64; ++column) (void)sheet.cell(row, column);
      }
    }
  } catch (const common::FileError&) {
  }
  return 0;
}
