#pragma once

#include <string>
#include <vector>

#include "modsim/module_spec.h"

namespace modsim {

extern const char* const kKav100Profile;
extern const char* const kKav200Profile;

// The end flag a family's image prints.
std::string end_flag(const std::string& family);

// The lines (each with its CR LF) of one run of the RF self-test: the
// profile, run `run` (1 = first) with the overrides applied, its end line
// the family's flag (or missing or misspelt), cut after `stall_after` lines.
std::vector<std::string> rf_self_test(const ModuleSpec& spec, int run);

}  // namespace modsim
