// Any bytes as the worksheet of a well-formed workbook, so that the fuzzer
// reaches the cell references, rows and values without first having to
// forge a zip container.
#include <zip.h>

#include <cstdint>
#include <string>

#include "common/errors.h"
#include "rf/xlsx_reader.h"

namespace {

const char* kWorkbook = R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
                        R"(<sheets><sheet name="ATE" sheetId="1" r:id="rId1"/></sheets></workbook>)";
const char* kRels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                    R"(<Relationship Id="rId1" Type="worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";

// The zip of a workbook with `sheet` as its one worksheet, built in memory.
std::string workbook_with(const std::string& sheet) {
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, nullptr);
  zip_source_keep(buffer);
  zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, nullptr);
  const std::pair<const char*, std::string> parts[] = {
      {"xl/workbook.xml", kWorkbook}, {"xl/_rels/workbook.xml.rels", kRels}, {"xl/worksheets/sheet1.xml", sheet}};
  for (const auto& [name, text] : parts) {
    const zip_int64_t index =
        zip_file_add(zip, name, zip_source_buffer(zip, text.data(), text.size(), 0), ZIP_FL_OVERWRITE);
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);  // deflating costs most of a run
  }
  zip_close(zip);
  std::string bytes;
  if (zip_source_open(buffer) == 0) {
    char chunk[4096];
    for (zip_int64_t n; (n = zip_source_read(buffer, chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string sheet(reinterpret_cast<const char*>(data), size);
  try {
    const auto book = rf::XlsxWorkbook::from_bytes(workbook_with(sheet), "fuzz", rf::SheetChoice::named("ATE"));
    const rf::Sheet& ate = book.sheet("ATE");
    for (int row = 1; row <= ate.max_row() && row < 64; ++row) {
      for (int column = 1; column <= ate.max_column() && column < 64; ++column) (void)ate.cell(row, column);
    }
  } catch (const common::FileError&) {
  }
  return 0;
}
