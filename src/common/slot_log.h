#pragma once

#include <string>

namespace common {

// How chip access and RF code write: into the slot's log and report files
// (`l_print`, types 0 to 5) and to the slot's pane (`ui_print`). The slot
// thread implements it.
class SlotLog {
 public:
  virtual ~SlotLog() = default;
  virtual void l_print(int print_type, const std::string& log_str) = 0;
  virtual void ui_print(const std::string& log) = 0;
};

}  // namespace common
