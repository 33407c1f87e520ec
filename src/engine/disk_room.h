#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/ordered_map.h"

namespace engine {

// What the station keeps free in its working directory unless the DUT
// configuration says otherwise (min_free_mb of common_conf).
inline constexpr std::uintmax_t kDefaultMinFreeMb = 256;

// min_free_mb of common_conf, or the default; throws TestError for a value
// that is no whole number of megabytes.
std::uintmax_t min_free_mb(const common::Settings& dutconfig);

// The megabytes free to the station below `dir`; nothing when the file
// system does not say.
std::optional<std::uintmax_t> free_megabytes(const std::filesystem::path& dir);

// The disk-full text for the pane and the message box, or nothing while
// `dir` has at least `min_mb` free.
std::optional<std::string> disk_full_text(const std::filesystem::path& dir, std::uintmax_t min_mb);

}  // namespace engine
