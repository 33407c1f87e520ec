/*
 * Copies the first five columns of a workbook's first sheet into the page's table as read-only
 * text. bind() must come before show_workbook(), which uses the table it finds.
 */
#include "console/threshold_tab.h"

#include <QTableWidget>

#include <cmath>

#include "rf/rf_text.h"
#include "rf/xlsx_reader.h"

namespace console {

namespace {

// A cell as the table shows it: a whole number without a decimal point, as
// the workbook stores it.
QString table_text(const rf::CellValue& cell) {
  // 3.0 shows as 3, while 2.5 goes on to limit_text. The bound keeps the cast within the range of
  // long long.
  if (cell.kind == rf::CellValue::Kind::number && std::nearbyint(cell.number) == cell.number &&
      std::fabs(cell.number) < 1e15) {
    return QString::number(static_cast<long long>(cell.number));
  }
  return QString::fromStdString(rf::limit_text(cell));
}

}  // namespace

ThresholdTab::ThresholdTab(QWidget* parent) : QWidget(parent) {}

void ThresholdTab::bind() {
  table_ = findChild<QTableWidget*>("twThreshold");
}

void ThresholdTab::show_workbook(const std::filesystem::path& workbook) {
  // Opened before the table is touched, so a file that cannot be read leaves the table as it was.
  const rf::XlsxWorkbook book = rf::XlsxWorkbook::open(workbook.string(), rf::SheetChoice::first_sheet());
  const rf::Sheet& sheet = book.sheet(std::size_t{0});
  table_->setRowCount(sheet.max_row());
  for (const auto& [at, value] : sheet.used_cells()) {
    const auto [row, column] = at;
    if (column < 1 || column > 5 || value.is_empty()) continue;
    auto* item = new QTableWidgetItem(table_text(value));
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    // Sheet cells count from 1 and table cells from 0: row 1, column 5 goes to 0, 4. The table
    // owns the item from here on.
    table_->setItem(row - 1, column - 1, item);
  }
}

}  // namespace console
