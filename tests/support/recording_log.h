#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "common/slot_log.h"

namespace testsupport {

// Records what a slot's code writes: "<type> <text>" for log lines, "ui
// <text>" for pane lines.
struct RecordingLog : common::SlotLog {
  std::vector<std::string> lines;
  void l_print(int type, const std::string& text) override { lines.push_back(std::to_string(type) + " " + text); }
  void ui_print(const std::string& text) override { lines.push_back("ui " + text); }
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

}  // namespace testsupport
