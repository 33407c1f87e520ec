/*
 * Lays out a station's working directory in two phases. The chained setters only store what is
 * wanted in members, and write() then turns that state into files: dutConfig first, then the
 * system settings together with the images they name, the threshold workbook and at last the test
 * flow. Nothing reaches the disk before write(), so a setter called afterwards takes effect only
 * with the next write(). Calling a setter again with the same key replaces the earlier value.
 */
#include "support/station_workdir.h"

#include <xlsxwriter.h>

#include <clocale>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "chip/families.h"
#include "common/file_util.h"
#include "common/numbers.h"
#include "common/text_util.h"
#include "engine/testflow.h"
#include "support/rf_fixtures.h"
#include "support/scoped_locale.h"
#include "support/test_image.h"

namespace testrig {

namespace fs = std::filesystem;

namespace {

// Relative to the working directory: family "KAV200-L7" at 40 MHz gives
// "config/images/KAV200-L7_40m.bin". The settings, the files written and image_path() all take the
// name from here, which keeps them in step.
std::string image_name(const std::string& family, int crystal_mhz) {
  return "config/images/" + family + "_" + std::to_string(crystal_mhz) + "m.bin";
}

// The shared limits sheet as CSV rows, with the replacements.
std::vector<std::vector<std::string>> limit_rows(const std::map<std::string, std::string>& limits) {
  // A replacement takes over the whole row, not single cells: "UPPER_vdd33" with "3300" becomes
  // the two cells UPPER_vdd33 and 3300, whatever the sheet had after the label. Each label used is
  // struck from `left`, so a second row with the same label would keep its own cells.
  std::vector<std::vector<std::string>> rows;
  std::map<std::string, std::string> left = limits;
  std::istringstream csv(testsupport::rf_fixture("threshold_kav200.csv"));
  for (std::string line; std::getline(csv, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells = common::split(line, ',');
    if (auto found = left.find(cells.at(0)); found != left.end()) {
      cells = common::split(found->first + "," + found->second, ',');
      left.erase(found);
    }
    rows.push_back(cells);
  }
  // Labels the sheet does not have remain in `left` and are added at the end, in the map's sorted
  // order.
  for (const auto& [label, cells] : left) rows.push_back(common::split(label + "," + cells, ','));
  return rows;
}

void write_workbook(const std::string& path, const std::vector<std::vector<std::string>>& rows) {
  testsupport::ScopedLocale c_numbers(LC_NUMERIC, "C");  // libxlsxwriter prints numbers with the C library
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, "ATE");
  for (std::size_t row = 0; row < rows.size(); ++row) {
    for (std::size_t column = 0; column < rows[row].size(); ++column) {
      const std::string& cell = rows[row][column];
      // An empty cell is left out of the sheet but still counts as a column, so the cells after it
      // keep their place.
      if (cell.empty()) continue;
      const auto number = common::parse_decimal(cell);
      // Labels in the first column stay text even when they look like numbers, and so do
      // hexadecimal values: "0x10" is written as a string, "3300" as a number.
      if (column == 0 || !number || cell.rfind("0x", 0) == 0) {
        worksheet_write_string(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column), cell.c_str(),
                               nullptr);
      } else {
        worksheet_write_number(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column), *number, nullptr);
      }
    }
  }
  // libxlsxwriter assembles the file only on closing, so this is where a path that cannot be
  // written shows up. The call also frees the workbook and its sheet.
  if (workbook_close(book) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + path);
}

}  // namespace

StationWorkdir::StationWorkdir(std::string part) : part_(std::move(part)) {}

StationWorkdir& StationWorkdir::slot(int number, StationSlot slot) {
  // Any number is accepted, but write() looks up slots 1 to 4 only.
  slots_[number] = std::move(slot);
  return *this;
}

StationWorkdir& StationWorkdir::auto_start(bool on) {
  auto_start_ = on;
  return *this;
}

StationWorkdir& StationWorkdir::batch(std::string batch_sid) {
  batch_ = std::move(batch_sid);
  return *this;
}

StationWorkdir& StationWorkdir::load_ram_baud(int rate) {
  load_ram_baud_ = rate;
  return *this;
}

StationWorkdir& StationWorkdir::common(const std::string& key, std::string value) {
  common_[key] = std::move(value);
  return *this;
}

StationWorkdir& StationWorkdir::image_segments(std::vector<std::size_t> sizes) {
  image_segments_ = std::move(sizes);
  return *this;
}

StationWorkdir& StationWorkdir::flow(const std::string& item, int state) {
  states_[item] = state;
  return *this;
}

StationWorkdir& StationWorkdir::status_service(bool enable, std::string port) {
  // Both settings change on every call: with the port left out it becomes "0", not the 7100 that
  // holds when this is never called.
  service_ = enable;
  service_port_ = std::move(port);
  return *this;
}

StationWorkdir& StationWorkdir::flow_value(const std::string& item, const std::string& text) {
  // The item name is not checked until write(), which throws for one the tree does not have.
  values_[item] = text;
  return *this;
}

StationWorkdir& StationWorkdir::limit(const std::string& label, const std::string& cells) {
  limits_[label] = cells;
  return *this;
}

std::string StationWorkdir::image_path(const std::string& family, int crystal_mhz) const {
  return (path() / image_name(family, crystal_mhz)).string();
}

// Can be repeated, as existing directories are no error. The test flow comes last, so an unknown
// item throws std::invalid_argument after the other files are written and before testFlow is
// saved.
void StationWorkdir::write() {
  fs::create_directories(path() / "config" / ".sys_config");
  fs::create_directories(path() / "config" / "images");

  std::string dut = "[common_conf]\nfac_sid = F01\nauto_start = " + std::to_string(auto_start_ ? 1 : 0) +
                    "\nbatch_sid = " + batch_ + "\nmatterbatchid = M01\npo_no = PO1\n";
  // Has to come before the [chip_conf] header, or the extra settings would fall into that section.
  for (const auto& [key, value] : common_) dut += key + " = " + value + "\n";
  dut += "[chip_conf]\nchip_type = " + part_ + "\n";
  for (int number = 1; number <= 4; ++number) {
    const auto found = slots_.find(number);
    // A slot that was not set still gets a section: number 3 becomes port1 COM3, with port2 at the
    // struct's default.
    const StationSlot slot = found == slots_.end() ? StationSlot{"COM" + std::to_string(number)} : found->second;
    dut += "[DUT" + std::to_string(number) + "]\nport1 = " + slot.port1 + "\nrate1 = 115200\nport2 = " + slot.port2 +
           "\nrate2 = 115200\n";
  }
  dut += "[test_status_service]\nservice_enable = " + std::string(service_ ? "1" : "0") +
         "\nservice_ip = 127.0.0.1\nservice_port = " + service_port_ + "\n";
  common::write_file((path() / "config" / "dutConfig").string(), dut);

  std::string sys;
  for (const chip::FamilyDef& family : chip::families()) {
    sys += "[" + std::string(family.name) +
           "]\nsignal_spec_path = config/Threshold.xlsx\nload_ram_baud = " + std::to_string(load_ram_baud_) + "\n";
    for (int mhz : {26, 32, 40}) {
      sys += "signal_bin_path_" + std::to_string(mhz) + "m = " + image_name(std::string(family.name), mhz) + "\n";
      // Writes the image to the very path the setting above names, so every family has a file for
      // each of the three crystals.
      write_image(dir_, std::string(family.name), image_segments_, image_name(std::string(family.name), mhz));
    }
  }
  common::write_file((path() / "config" / ".sys_config" / ".sys_settings.conf").string(), sys);

  write_workbook((path() / "config" / "Threshold.xlsx").string(), limit_rows(limits_));

  engine::TestFlowTree tree;
  // Values first: an edited value unchecks a plain item above it, as in the
  // window, and the states asked for are then set on top.
  for (const auto& [item, text] : values_) {
    engine::FlowItem* found = tree.find(item);
    if (!found || found->children.empty()) throw std::invalid_argument("no test-flow value under " + item);
    // The item asked for is a parent: from its first child this goes down through first children
    // until it meets a value item or a leaf.
    engine::FlowItem* value = found->children.front().get();
    while (value->kind != engine::FlowItem::Kind::value && !value->children.empty())
      value = value->children.front().get();
    tree.set_text(*value, text);
  }
  // States are applied in the order of the item names, not of the flow() calls, because the map
  // sorts them.
  for (const auto& [item, state] : states_) {
    engine::FlowItem* found = tree.find(item);
    if (!found) throw std::invalid_argument("no test-flow item " + item);
    tree.set_state(*found, state);
  }
  engine::TestFlowDict dict;
  tree.save((path() / "config" / "testFlow").string(), dict);
}

}  // namespace testrig
