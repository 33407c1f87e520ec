/*
 * Carries the station's DUT settings between a dutConfig and the tab's widgets, in both
 * directions. bind() has to run first, since the other methods use the widget pointers it looks up
 * by object name. show_file() then fills the widgets from parsed settings, and write_into() reads
 * them back under the same sections and keys. In between, a click on a port chooser rebuilds its
 * list from the serial ports present.
 */
#include "console/dut_config_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>

#include <string>

#include "common/config_file_handle.h"
#include "common/console_print.h"
#include "common/ini_file.h"
#include "console/my_widget.h"

namespace console {

using common::setting;

namespace {

// The last entry of a rate chooser stands for the custom field.
bool is_custom(const QComboBox* rate) {
  // An empty chooser counts as custom too: its index is -1 and so is count() - 1.
  return rate->currentIndex() == rate->count() - 1;
}

}  // namespace

DutConfigTab::DutConfigTab(QWidget* parent) : QWidget(parent) {}

// Call it once: a second call would connect every signal again.
void DutConfigTab::bind() {
  chip_type_ = findChild<QComboBox*>("cbChipType");
  auto_start_ = findChild<QCheckBox*>("cbAutoStart");
  apply_ = findChild<QPushButton*>("pbDutApply");
  connect(apply_, &QPushButton::clicked, this, &DutConfigTab::apply_clicked);
  for (int i = 1; i <= 4; ++i) {
    for (int j = 1; j <= 2; ++j) {
      const QString tail = QString("%1_%2").arg(i).arg(j);
      // Same order as at(): slot 2 port 1 gives (2 - 1) * 2 + 0 = 2.
      Port& port = ports_[(i - 1) * 2 + (j - 1)];
      port.port = findChild<MyComboBox*>("cbPort" + tail);
      port.rate = findChild<QComboBox*>("cbPortRate" + tail);
      port.custom = findChild<QLineEdit*>("lePortRate" + tail);
      port.custom->hide();
      connect(port.port, &MyComboBox::clicked, this, &DutConfigTab::combobox_change_port);
      connect(port.rate, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
              [rate = port.rate, custom = port.custom] { custom->setVisible(rate->currentText() == "custom"); });
    }
  }
}

void DutConfigTab::show_file(const common::Settings& file) {
  const std::string& chip_type = setting(file, "chip_conf", "chip_type");
  const int chip_index = chip_type_->findText(QString::fromStdString(chip_type), Qt::MatchExactly);
  // A chip type that is not in the list selects the last entry.
  chip_type_->setCurrentIndex(chip_index >= 0 ? chip_index : chip_type_->count() - 1);
  const bool auto_start = setting(file, "common_conf", "auto_start") == "1";
  auto_start_->setChecked(auto_start);
  // Emitted before the ports are read, so the header is up to date even when a missing DUT key
  // throws below.
  Q_EMIT shown(QString::fromStdString(chip_type), auto_start);
  for (int i = 1; i <= 4; ++i) {
    const std::string section = "DUT" + std::to_string(i);
    for (int j = 1; j <= 2; ++j) {
      const Port& port = at(i, j);
      const QString configured = QString::fromStdString(setting(file, section, "port" + std::to_string(j)));
      // a refresh that found no port leaves no first entry to put it in
      if (port.port->count() == 0) port.port->addItem(configured);
      // Overwrites the first entry instead of adding one, so showing files repeatedly does not
      // lengthen the list.
      port.port->setItemText(0, configured);
      port.port->setCurrentIndex(0);
      const QString rate = QString::fromStdString(setting(file, section, "rate" + std::to_string(j)));
      const int rate_index = port.rate->findText(rate, Qt::MatchExactly);
      if (rate_index >= 0) {
        port.rate->setCurrentIndex(rate_index);
        // Set here as well as in the handler from bind(), because currentIndexChanged stays silent
        // when the index is already the current one.
        port.custom->hide();
      } else {
        port.rate->setCurrentIndex(port.rate->count() - 1);
        port.custom->setText(rate);
        port.custom->show();
      }
    }
  }
}

void DutConfigTab::write_into(common::IniFile& file) const {
  file.add_section("common_conf");
  file.add_section("chip_conf");
  file.set("common_conf", "auto_start", auto_start_->isChecked() ? "1" : "0");
  file.set("chip_conf", "chip_type", chip_type_->currentText().toStdString());
  for (int i = 1; i <= 4; ++i) {
    const std::string section = "DUT" + std::to_string(i);
    file.add_section(section);
    for (int j = 1; j <= 2; ++j) {
      const Port& port = at(i, j);
      file.set(section, "port" + std::to_string(j), port.port->currentText().toStdString());
      // The field's text is written in place of the entry "custom", so a rate outside the list
      // comes back unchanged through show_file().
      const QString rate = is_custom(port.rate) ? port.custom->text() : port.rate->currentText();
      file.set(section, "rate" + std::to_string(j), rate.toStdString());
    }
  }
}

void DutConfigTab::combobox_change_port(MyComboBox* chooser) {
  // the port chosen or typed stays chosen: a network port is never among
  // the enumerated ones, and a look at the list must not change the setting
  const QString kept = chooser->currentText();
  // Also drops the current text, which is why it was copied first.
  chooser->clear();
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    common::try_print(info.portName().toStdString());
    chooser->addItem(info.portName());
  }
  if (kept.isEmpty()) return;
  int at = chooser->findText(kept, Qt::MatchExactly);
  if (at < 0) {
    // Goes in front of the ports found, the entry that show_file() uses as well.
    chooser->insertItem(0, kept);
    at = 0;
  }
  chooser->setCurrentIndex(at);
}

}  // namespace console
