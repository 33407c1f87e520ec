/*
 * Puts an emulated slot on two named in-process pipes for the object's lifetime. The constructors
 * register both ports and the destructor removes them before the slot is destroyed.
 */
#include "support/emulated_line.h"

#include <atomic>

#include "serial/pipe_port.h"

namespace testrig {

namespace {

std::string next_name() {
  static std::atomic<int> count{0};
  return "emulated-line-" + std::to_string(++count);
}

}  // namespace

// Members are initialised in declaration order, so family_ and part_ are copied before the module
// is moved into slot_. Declaring slot_ first would leave them reading a moved-from module.
EmulatedLine::EmulatedLine(modsim::ModuleSpec module, bool paced)
    : family_(module.family), part_(module.part), slot_(std::move(module), paced), name_(next_name()) {
  register_lines();
}

EmulatedLine::EmulatedLine(modsim::SlotSpec slot, bool paced)
    : family_(slot.modules.empty() ? "" : slot.modules.front().family),
      part_(slot.modules.empty() ? "" : slot.modules.front().part),
      slot_(std::move(slot), paced),
      name_(next_name()) {
  register_lines();
}

EmulatedLine::~EmulatedLine() {
  serial::unregister_pipe(name_ + "-2");
  serial::unregister_pipe(name_);
}

void EmulatedLine::register_lines() {
  serial::register_pipe(name_, slot_.port1());
  serial::register_pipe(name_ + "-2", slot_.port2());
}

std::string EmulatedLine::port() const {
  return std::string(serial::kPipeScheme) + name_;
}

std::string EmulatedLine::port2() const {
  return port() + "-2";
}

}  // namespace testrig
