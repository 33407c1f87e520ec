#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ordered_map.h"
#include "engine/testflow.h"

namespace engine {

// What stops the station's start-up: no configuration, a required setting
// missing or unreadable, a setting that cannot be part of a file name, or a
// file every slot of the configured part needs (the part's family section,
// its threshold workbook, its RAM test images).
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the station reads from its working directory at start-up, without
// widgets: the console shows it, kav-cli run-slot runs a slot on it.
struct StationConfig {
  common::Settings sys_settings;
  common::Settings dut_config;  // the merged configuration every slot thread receives
  TestFlowTree testflow;
  TestFlowDict test_flow;
  int service_enable = 0;
  std::string service_ip;
  std::string service_port;
};

// Every section of `from` replaces the section of the same name, whole.
void replace_sections(common::Settings& merged, const common::Settings& from);

// The start-up: the configuration folder, the system settings, then
// dutConfig, the system settings' sections over it, the test flow (which
// rewrites ./config/testFlow), the family's files, the status-service
// address and fac_sid. Console lines go to `console`. Throws StartupError
// for what stops start-up.
StationConfig load_station_config(const std::filesystem::path& workdir, std::ostream& console);

// The status service's settings (service_enable, service_ip, service_port)
// of config.dut_config into config; fac_sid must be there too. Throws
// StartupError for the first that is missing or unreadable.
void read_service_settings(StationConfig& config);

// The family of the configured part (chip_conf chip_type of the merged
// configuration, in any case); nothing when the part is missing or unknown.
std::optional<std::string> configured_family(const common::Settings& dut_config);
// The configured part's family and its threshold workbook path (relative to
// the working directory) from the system settings; nothing when the part or
// the setting is missing.
std::optional<std::string> threshold_workbook_path(const common::Settings& dut_config,
                                                   const common::Settings& sys_settings);
// The RAM test images of the configured part's family for 26, 32 and 40 MHz
// as the system settings name them (relative to the working directory);
// those the settings lack are left out.
std::vector<std::string> ram_image_paths(const common::Settings& dut_config, const common::Settings& sys_settings);

}  // namespace engine
