#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "common/ordered_map.h"

namespace access_control {

// An access setting of common_conf that is malformed or cannot hold; what()
// is one line naming it.
class AccessSettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Who may use the station's window, from common_conf.
struct AccessSettings {
  bool enabled = false;                 // access_control
  std::filesystem::path users_path;     // DIR/config/users
  std::chrono::minutes lock_after{30};  // lock_after_min; zero: never locks
};

// access_control is 0 or 1, by default 1 exactly when DIR/config/users
// exists, so that a station set up before it had users works as it did;
// lock_after_min is 0 to 1440.
AccessSettings read_access_settings(const common::Settings& dut_config, const std::filesystem::path& dir);

}  // namespace access_control
