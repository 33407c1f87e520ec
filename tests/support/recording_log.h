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
  void l_print(common::LogType type, const std::string& text) override { lines.push_back(tag(type) + text); }
  void ui_print(const std::string& text) override { lines.push_back("ui " + text); }
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  bool has(common::LogType type, const std::string& text) const { return has(tag(type) + text); }
  // Whether a line of any type, or of the pane, has this text.
  bool has_text(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      const auto blank = line.find(' ');
      return blank != std::string::npos && line.compare(blank + 1, std::string::npos, text) == 0;
    });
  }
  // The texts of the log lines of `type`, in order.
  std::vector<std::string> of_type(common::LogType type) const { return texts_after(tag(type)); }
  // The pane's lines, in order.
  std::vector<std::string> ui() const { return texts_after("ui "); }

 private:
  static std::string tag(common::LogType type) { return std::to_string(static_cast<int>(type)) + " "; }
  std::vector<std::string> texts_after(const std::string& prefix) const {
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
      if (line.rfind(prefix, 0) == 0) texts.push_back(line.substr(prefix.size()));
    }
    return texts;
  }
};

}  // namespace testsupport
