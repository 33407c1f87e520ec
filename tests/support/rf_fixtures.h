#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "rf/threshold_workbook.h"

namespace testsupport {

// A file of tests/fixtures/rf/ as bytes.
inline std::string rf_fixture(const std::string& name) {
  std::ifstream in(std::string(KAV_SOURCE_DIR "/tests/fixtures/rf/") + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The shared threshold sheet (kept as CSV beside the samples) as the
// workbook reader gives it: "UPPER_<item>" and "LOWER_<item>" rows of limits.
inline rf::ThresholdDict shared_threshold_sheet() {
  rf::ThresholdDict dict;
  std::istringstream csv(rf_fixture("threshold_kav200.csv"));
  for (std::string line; std::getline(csv, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream cells(line);
    std::string label;
    std::getline(cells, label, ',');
    std::vector<rf::CellValue> limits;
    for (std::string cell; std::getline(cells, cell, ',');) {
      if (cell.empty()) continue;
      limits.push_back(cell.rfind("0x", 0) == 0 ? rf::CellValue::of_text(cell)
                                                : rf::CellValue::of_number(*common::parse_decimal(cell)));
    }
    const std::string name = label.size() > 6 ? label.substr(6) : "";
    if (label.find("UPPER") != std::string::npos) dict.set(name, {{}, limits});
    if (label.find("LOWER") != std::string::npos) dict[name].lower = limits;
  }
  return dict;
}

}  // namespace testsupport
