#pragma once

#include <string>
#include <vector>

#include "modsim/slot.h"

namespace modsim {

// A fixture as a scenario file describes it: its slots (1 to 4) and their
// module queues. The format is docs/modsim-scenario.md.
struct Scenario {
  std::vector<std::pair<int, SlotSpec>> slots;  // slot number, spec
};

// Reads a scenario file; an unknown key, a wrong type or a bad value throws
// common::FileError naming the file and the key.
Scenario load_scenario(const std::string& path);
Scenario parse_scenario(const std::string& text, const std::string& path);

// A module that passes every check as `part` (or the family's first part),
// with fields from the eFuse part table; the MAC is 24:0A:C4:<slot>:<n>:<n>.
ModuleSpec default_module(const std::string& family, const std::string& part, int slot, int index);

}  // namespace modsim
