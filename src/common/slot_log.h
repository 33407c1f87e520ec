#pragma once

#include <string>

namespace common {

// Where an l_print line goes. The numbers are the types the log and report
// files have always been written by.
enum class LogType : int {
  plain = 0,           // the log file, untagged
  param = 1,           // the log file, "[para_in ]:"
  result = 2,          // the log file, "[para_out]:"
  log = 3,             // the log file, "[debug   ]:"
  report = 4,          // the report file only
  log_and_report = 5,  // both; "[debug   ]:" in the log
};

// How chip access and RF code write: into the slot's log and report files
// (`l_print`) and to the slot's pane (`ui_print`). The slot
// thread implements it.
class SlotLog {
 public:
  virtual ~SlotLog() = default;
  virtual void l_print(LogType print_type, const std::string& log_str) = 0;
  virtual void ui_print(const std::string& log) = 0;
};

}  // namespace common
