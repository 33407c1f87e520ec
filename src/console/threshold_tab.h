#pragma once

#include <QWidget>

#include <filesystem>

class QTableWidget;

namespace console {

// The "Test Threshold" tab: the RF limits workbook's first sheet, read-only.
class ThresholdTab : public QWidget {
 public:
  explicit ThresholdTab(QWidget* parent = nullptr);

  // Takes the table that the window's layout has built into this page.
  void bind();
  // Shows the first five columns of the workbook's first sheet; throws what
  // the workbook reader throws for a file it cannot read.
  void show_workbook(const std::filesystem::path& workbook);

  // For tests.
  QTableWidget* table() const { return table_; }

 private:
  QTableWidget* table_ = nullptr;
};

}  // namespace console
