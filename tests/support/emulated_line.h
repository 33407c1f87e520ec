#pragma once

#include <string>

#include "modsim/slot.h"

namespace testrig {

// An emulated slot on an in-process line registered under a name no other
// line of the program has, for as long as the line lives.
class EmulatedLine {
 public:
  explicit EmulatedLine(modsim::ModuleSpec module, bool paced = false);
  explicit EmulatedLine(modsim::SlotSpec slot, bool paced = false);
  ~EmulatedLine();
  EmulatedLine(const EmulatedLine&) = delete;
  EmulatedLine& operator=(const EmulatedLine&) = delete;

  // "pipe://NAME", what the station opens.
  std::string port() const;
  // "pipe://NAME-2", the slot's PORT2 (the firmware console).
  std::string port2() const;
  // The family and part of the slot's first module.
  const std::string& family() const { return family_; }
  const std::string& part() const { return part_; }
  modsim::EmulatedSlot& module() { return slot_; }

 private:
  void register_lines();

  std::string family_;
  std::string part_;
  modsim::EmulatedSlot slot_;
  std::string name_;
};

}  // namespace testrig
