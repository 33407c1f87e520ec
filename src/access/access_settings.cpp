/*
 * Works out the access settings from common_conf and from whether the users file exists. A value
 * that is present but malformed throws; a missing or empty one leaves the default in place.
 */
#include "access/access_settings.h"

#include <string>
#include <system_error>

#include "access/users_file.h"
#include "common/config_file_handle.h"
#include "common/numbers.h"

namespace access_control {

namespace {

// Gives one line such as "common_conf lock_after_min = 2000: not a whole number from 0 to 1440".
[[noreturn]] void refuse(const char* key, const std::string& value, const std::string& why) {
  throw AccessSettingError(std::string("common_conf ") + key + " = " + value + ": " + why);
}

const std::string* setting(const common::Settings& dut_config, const char* key) {
  const std::string* value = common::find_setting(dut_config, "common_conf", key);
  return value && !value->empty() ? value : nullptr;
}

}  // namespace

AccessSettings read_access_settings(const common::Settings& dut_config, const std::filesystem::path& dir) {
  AccessSettings settings;
  settings.users_path = users_path(dir);
  std::error_code error;
  // The error code keeps a failed check from throwing; it then counts as no users file. This is
  // only the default: access_control, when set, overrides it either way.
  settings.enabled = std::filesystem::exists(settings.users_path, error);
  if (const std::string* text = setting(dut_config, "access_control")) {
    if (*text != "0" && *text != "1") refuse("access_control", *text, "not 0 or 1");
    settings.enabled = *text == "1";
  }
  if (const std::string* text = setting(dut_config, "lock_after_min")) {
    const std::optional<long long> minutes = common::parse_whole(*text);
    // The parse result is tested first, as the comparisons read its value. Both ends are allowed,
    // so 0 and 1440 pass.
    if (!minutes || *minutes < 0 || *minutes > 1440)
      refuse("lock_after_min", *text, "not a whole number from 0 to 1440");
    settings.lock_after = std::chrono::minutes(*minutes);
  }
  return settings;
}

}  // namespace access_control
