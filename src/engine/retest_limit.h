#pragma once

#include "common/ordered_map.h"

namespace engine {

// Tests a module may have before the station refuses it another: setting
// max_attempts of common_conf, 0 (no limit) when absent. std::invalid_argument
// naming the setting for anything but a whole number from 0 to 1000.
int max_attempts(const common::Settings& dutconfig);

}  // namespace engine
