#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/ordered_map.h"

namespace engine {

// Why `value` cannot stand in a file or folder name on Linux and Windows alike
// (a path separator, "..", a control character or one of <>:"|?*); nothing
// when it can.
std::optional<std::string> file_name_part_fault(std::string_view value);

// Throws std::invalid_argument, one line naming `key` of `section`, when
// `value` cannot be part of a file name.
void require_file_name_part(std::string_view value, const std::string& section, const std::string& key);

// The same for every setting the station puts into file names (batch_sid),
// where `settings` holds it.
void check_file_name_settings(const common::Settings& settings);

}  // namespace engine
