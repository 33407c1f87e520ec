#pragma once

#include <iostream>
#include <string>

#include "common/slot_log.h"

namespace cli {

// A slot's pane for a command: what chip code sends to it goes to standard
// output as it is; log lines are not kept.
class PrintingFrame : public common::SlotLog {
 public:
  void l_print(common::LogType, const std::string&) override {}
  void ui_print(const std::string& log) override { std::cout << log << std::endl; }
};

}  // namespace cli
