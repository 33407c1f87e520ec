#pragma once

#include <iostream>
#include <optional>
#include <string>

#include "common/errors.h"
#include "common/ordered_map.h"

namespace common {

// What reading a settings file gave: the sections stored, and the fault that
// stopped the reading, if one did.
struct SettingsReadResult {
  Settings settings;
  std::optional<FileError> error;
};

// Reads a settings file the way the station stores it: a missing file is
// empty; a file that cannot be parsed stores nothing; a value that cannot be
// resolved stops the reading, and the sections stored before it stay.
SettingsReadResult read_settings(const std::string& path);

// read_settings with the station's console lines: "<label> get config fail: "
// with the file, line and reason when the file is unreadable, then always
// "<label> init settings done!".
Settings init_settings(const std::string& path, const std::string& label, std::ostream& out = std::cout);

// The value of `key` in `section`; null when the section or the key is missing.
const std::string* find_setting(const Settings& settings, const std::string& section, const std::string& key);
// The same; a missing section or key throws std::out_of_range naming it.
const std::string& setting(const Settings& settings, const std::string& section, const std::string& key);

}  // namespace common
