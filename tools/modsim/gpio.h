#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modsim/module_spec.h"

namespace modsim {

// The level every pin reads when `driven` pins are outputs at the given
// levels: a pin reads what it drives, an input what a wired partner drives
// (low when nothing drives it); open pins lose their wire, stuck pins read
// their rail.
std::vector<bool> pin_levels(const Wiring& wiring, int pins, const std::map<int, bool>& driven);

// The answer of the RAM test image to one GPIO command line, in either
// language ("gpio_test", "gpio_read"; "KAV_TEST_GPIO", "cmdstop_gpio"); nothing
// for a line that is no GPIO command. `driven` keeps the KAV100 outputs
// between "gpio_test" and "gpio_read".
std::optional<std::string> gpio_answer(const std::string& line, const ModuleSpec& spec, std::map<int, bool>& driven);

}  // namespace modsim
