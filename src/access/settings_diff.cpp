/*
 * Compares two settings in two passes: the first walks `before` for changed and removed keys, the
 * second walks `after` for keys `before` lacks, so a changed key is not reported again.
 */
#include "access/settings_diff.h"

namespace access_control {

namespace {

// Null for a missing section as for a missing key, so a section gone whole reads as each of its
// keys removed.
const std::string* value_in(const common::Settings& settings, const std::string& section, const std::string& key) {
  const common::SettingsSection* found = settings.find(section);
  return found ? found->find(key) : nullptr;
}

std::optional<std::string> optional_of(const std::string* value) {
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

}  // namespace

std::vector<SettingChange> settings_diff(const common::Settings& before, const common::Settings& after) {
  std::vector<SettingChange> changes;
  for (const auto& [section, keys] : before) {
    for (const auto& [key, value] : keys) {
      const std::string* now = value_in(after, section, key);
      if (!now || *now != value) changes.push_back({section + "." + key, value, optional_of(now)});
    }
  }
  for (const auto& [section, keys] : after) {
    for (const auto& [key, value] : keys) {
      if (!value_in(before, section, key)) changes.push_back({section + "." + key, std::nullopt, value});
    }
  }
  return changes;
}

}  // namespace access_control
