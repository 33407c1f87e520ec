/*
 * Tells whether the disk has enough room for testing and words the message if not. The required
 * minimum comes from the configuration, the free space from the file system, and both are counted
 * in whole megabytes.
 */
#include "engine/disk_room.h"

#include <system_error>

#include "common/config_file_handle.h"
#include "common/numbers.h"
#include "common/text_util.h"
#include "engine/test_error.h"

namespace engine {

std::uintmax_t min_free_mb(const common::Settings& dutconfig) {
  const std::string* text = common::find_setting(dutconfig, "common_conf", "min_free_mb");
  // A missing or blank entry means the default, but an unreadable or negative one throws, so a
  // typing error does not silently become the default.
  if (!text || common::strip(*text).empty()) return kDefaultMinFreeMb;
  const std::optional<long long> value = common::parse_whole(*text);
  if (!value || *value < 0) {
    throw TestError("min_free_mb of common_conf is no whole number of megabytes: " + *text);
  }
  return static_cast<std::uintmax_t>(*value);
}

std::optional<std::uintmax_t> free_megabytes(const std::filesystem::path& dir) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(dir, error);
  // The standard library reports a figure it cannot determine as -1 converted to the unsigned
  // type, which would otherwise look like enormous room.
  if (error || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return space.available / (1024 * 1024);
}

std::optional<std::string> disk_full_text(const std::filesystem::path& dir, std::uintmax_t min_mb) {
  // Exactly the minimum is enough, and a minimum of 0 turns the check off.
  const std::optional<std::uintmax_t> free = free_megabytes(dir);
  // a file system that says nothing is no reason to stop the line
  if (!free || *free >= min_mb) return std::nullopt;
  std::error_code error;
  const std::filesystem::path where = std::filesystem::absolute(dir, error);
  return "the disk is full: " + std::to_string(*free) + " MB free in " + (error ? dir : where).string() +
         ", min_free_mb is " + std::to_string(min_mb) + "; no test until there is room";
}

}  // namespace engine
