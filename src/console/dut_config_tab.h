#pragma once

#include <QWidget>

#include <array>

#include "common/ordered_map.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace common {
class IniFile;
}

namespace console {

class MyComboBox;

// The "Dut Config" tab: the chip type, auto start and every slot's two ports
// and rates, a rate outside the list typed into the custom field next to its
// chooser. Shows a dutConfig and writes the operator's choices back into
// one; the window saves, confirms and publishes.
class DutConfigTab : public QWidget {
  Q_OBJECT

 public:
  explicit DutConfigTab(QWidget* parent = nullptr);

  // Takes the widgets that the window's layout has built into this page.
  void bind();

  // Shows a dutConfig's chip type, auto start, ports and rates; throws
  // std::out_of_range for a missing key.
  void show_file(const common::Settings& file);
  // Writes the choices shown into a dutConfig's common_conf, chip_conf and
  // DUT sections.
  void write_into(common::IniFile& file) const;
  // Fills a port chooser with the serial ports present, keeping the port
  // chosen or typed.
  void combobox_change_port(MyComboBox* chooser);

  // For tests: the widgets, a slot's by slot (1 to 4) and port (1 or 2).
  QComboBox* chip_type() const { return chip_type_; }
  QCheckBox* auto_start() const { return auto_start_; }
  QPushButton* apply_button() const { return apply_; }
  MyComboBox* port(int slot, int which) const { return at(slot, which).port; }
  QComboBox* rate(int slot, int which) const { return at(slot, which).rate; }
  QLineEdit* custom_rate(int slot, int which) const { return at(slot, which).custom; }

 Q_SIGNALS:
  void apply_clicked();
  // A dutConfig was shown; the window's header repeats these two.
  void shown(const QString& chip_type, bool auto_start);

 private:
  // One port of one slot: its chooser, its rate chooser (the last entry
  // "custom") and the field for a custom rate.
  struct Port {
    MyComboBox* port = nullptr;
    QComboBox* rate = nullptr;
    QLineEdit* custom = nullptr;
  };

  const Port& at(int slot, int which) const { return ports_.at((slot - 1) * 2 + (which - 1)); }

  QComboBox* chip_type_ = nullptr;
  QCheckBox* auto_start_ = nullptr;
  QPushButton* apply_ = nullptr;
  std::array<Port, 8> ports_;  // slot 1 port 1, slot 1 port 2, slot 2 port 1, ...
};

}  // namespace console
