// The Dut Config tab: dutConfig into the widgets and back, its APPLY, the
// port and baud choosers, and the threshold table.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSerialPortInfo>
#include <QTableWidget>

#include <cmath>
#include <filesystem>

#include "common/config_file_handle.h"
#include "common/console_print.h"
#include "common/ini_file.h"
#include "console/factory_test_ui_tool.h"
#include "console/message_box.h"
#include "console/my_widget.h"
#include "console/verificationCode.h"
#include "engine/station_config.h"
#include "rf/rf_text.h"
#include "rf/xlsx_reader.h"

namespace console {

namespace {

using common::setting;

// A cell as the table shows it: a whole number without a decimal point, as
// the workbook stores it.
QString table_text(const rf::CellValue& cell) {
  if (cell.kind == rf::CellValue::Kind::number && std::nearbyint(cell.number) == cell.number &&
      std::fabs(cell.number) < 1e15) {
    return QString::number(static_cast<long long>(cell.number));
  }
  return QString::fromStdString(rf::limit_text(cell));
}

}  // namespace

void FactoryToolUI::show_dut_file(const common::Settings& file) {
  const std::string& chip_type = setting(file, "chip_conf", "chip_type");
  const int chip_index = ui.cbChipType->findText(QString::fromStdString(chip_type), Qt::MatchExactly);
  ui.cbChipType->setCurrentIndex(chip_index >= 0 ? chip_index : ui.cbChipType->count() - 1);
  const bool auto_start = setting(file, "common_conf", "auto_start") == "1";
  ui.cbAutoStart->setChecked(auto_start);
  ui.lbAutoStart->setText(auto_start ? "ON" : "OFF");
  ui.lbChipType->setText(QString::fromStdString(chip_type));
  for (int i = 1; i <= 4; ++i) {
    for (int j = 1; j <= 2; ++j) {
      const int index = (i - 1) * 2 + (j - 1);
      const std::string section = "DUT" + std::to_string(i);
      QComboBox* port = DUT_PORTS[index];
      const QString configured = QString::fromStdString(setting(file, section, "port" + std::to_string(j)));
      // a refresh that found no port leaves no first entry to put it in
      if (port->count() == 0) port->addItem(configured);
      port->setItemText(0, configured);
      port->setCurrentIndex(0);
      const QString rate = QString::fromStdString(setting(file, section, "rate" + std::to_string(j)));
      QComboBox* baud = DUT_RATES[index];
      auto* custom = findChild<QLineEdit*>(QString("lePortRate%1_%2").arg(i).arg(j));
      const int rate_index = baud->findText(rate, Qt::MatchExactly);
      if (rate_index >= 0) {
        baud->setCurrentIndex(rate_index);
        custom->hide();
      } else {
        baud->setCurrentIndex(baud->count() - 1);
        custom->setText(rate);
        custom->show();
      }
    }
  }
}

void FactoryToolUI::ui_config_reset(const std::string& path) {
  const common::SettingsReadResult file = common::read_settings(path);
  try {
    if (file.error) throw *file.error;
    engine::replace_sections(dut_config_, file.settings);
    publish_dut_config();
    show_dut_file(file.settings);
  } catch (const std::exception& error) {
    common::try_print(error.what());
    common::try_print("load to config file fail");
    throw;
  }
}

void FactoryToolUI::update_dutfile_from_ui(bool show_succ_ui) {
  const std::string path = config_path("dutConfig");
  common::IniFile file = std::filesystem::exists(path) ? common::IniFile::load(path) : common::IniFile(path);
  file.add_section("common_conf");
  file.add_section("chip_conf");
  file.set("common_conf", "auto_start", ui.cbAutoStart->isChecked() ? "1" : "0");
  file.set("chip_conf", "chip_type", ui.cbChipType->currentText().toStdString());
  for (int i = 1; i <= 4; ++i) {
    const std::string section = "DUT" + std::to_string(i);
    file.add_section(section);
    for (int j = 1; j <= 2; ++j) {
      const int index = (i - 1) * 2 + (j - 1);
      file.set(section, "port" + std::to_string(j), DUT_PORTS[index]->currentText().toStdString());
      QComboBox* baud = DUT_RATES[index];
      const QString rate = baud->currentIndex() != baud->count() - 1
                               ? baud->currentText()
                               : findChild<QLineEdit*>(QString("lePortRate%1_%2").arg(i).arg(j))->text();
      file.set(section, "rate" + std::to_string(j), rate.toStdString());
    }
  }
  file.save(path);
  ui_config_reset(path);
  if (show_succ_ui) tell(this, "The DUT config update succ!!    ");
}

void FactoryToolUI::confirm_and_save(const std::function<void()>& save) {
  for (;;) {
    verifyDialog dialog(this);
    dialog.setWindowTitle("Verify:");
    const std::optional<bool> verdict = dialog.getText();
    if (!verdict) {
      common::try_print("verify cancel");
      return;
    }
    if (!*verdict) {
      tell(this, "verify fail!!    ");
      return;
    }
    try {
      save();
      common::try_print("verify pass");
      return;
    } catch (const std::exception& error) {
      common::try_print(error.what());
      common::try_print("please input verify Number");
    }
  }
}

void FactoryToolUI::button_dut_config_apply() {
  button_all_stop();
  confirm_and_save([this] {
    update_dutfile_from_ui();
    initUIThresholdShow();
  });
}

void FactoryToolUI::combobox_change_port(MyComboBox* chooser) {
  // the port chosen or typed stays chosen: a network port is never among
  // the enumerated ones, and a look at the list must not change the setting
  const QString kept = chooser->currentText();
  chooser->clear();
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    common::try_print(info.portName().toStdString());
    chooser->addItem(info.portName());
  }
  if (kept.isEmpty()) return;
  int at = chooser->findText(kept, Qt::MatchExactly);
  if (at < 0) {
    chooser->insertItem(0, kept);
    at = 0;
  }
  chooser->setCurrentIndex(at);
}

void FactoryToolUI::combobox_change_baud(QComboBox* chooser) {
  auto* custom = findChild<QLineEdit*>("lePortRate" + chooser->objectName().right(3));
  if (!custom) return;
  custom->setVisible(chooser->currentText() == "custom");
}

void FactoryToolUI::initUIThresholdShow() {
  const auto workbook = engine::threshold_workbook_path(dut_config_, sys_settings_);
  if (!workbook) {
    common::try_print("dutconfig chiptype invild");
    return;
  }
  const rf::XlsxWorkbook book =
      rf::XlsxWorkbook::open((workdir_ / *workbook).string(), rf::SheetChoice::first_sheet());
  const rf::Sheet& sheet = book.sheet(std::size_t{0});
  ui.twThreshold->setRowCount(sheet.max_row());
  for (const auto& [at, value] : sheet.used_cells()) {
    const auto [row, column] = at;
    if (column < 1 || column > 5 || value.is_empty()) continue;
    auto* item = new QTableWidgetItem(table_text(value));
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    ui.twThreshold->setItem(row - 1, column - 1, item);
  }
}

}  // namespace console
