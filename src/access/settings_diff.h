#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/ordered_map.h"

namespace access_control {

// One setting that an APPLY adds, removes or changes: "section.key" with its
// value before (none when added) and after (none when removed).
struct SettingChange {
  std::string key;
  std::optional<std::string> old_value;
  std::optional<std::string> new_value;

  bool operator==(const SettingChange& other) const {
    return key == other.key && old_value == other.old_value && new_value == other.new_value;
  }
};

// The settings that differ between before and after: first those of
// `before`'s order (changed or removed), then those only `after` has, in its
// order. Values are kept as they are.
std::vector<SettingChange> settings_diff(const common::Settings& before, const common::Settings& after);

}  // namespace access_control
