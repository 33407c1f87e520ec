#include "engine/station_check.h"

#include <stdexcept>
#include <system_error>

#include "common/config_file_handle.h"
#include "common/console_print.h"
#include "engine/file_name_part.h"
#include "engine/startup_checks.h"
#include "engine/station_config.h"
#include "engine/testflow.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// The file's settings; a file that cannot be parsed is a fault, as the
// station would then run without any of them.
common::Settings settings_of(const fs::path& file, const std::string& name, std::vector<std::string>& faults) {
  common::SettingsReadResult read = common::read_settings(file.string());
  if (read.error) faults.push_back(name + ": " + read.error->what());
  return std::move(read.settings);
}

}  // namespace

FolderFindings look_at_station_folder(const fs::path& workdir) {
  FolderFindings found;
  try {
    check_config_folder(workdir);
  } catch (const StartupError& fault) {
    // nothing below can be read
    found.faults.emplace_back(fault.what());
    return found;
  }
  const fs::path config_dir = workdir / "config";
  StationConfig config;
  config.sys_settings = settings_of(config_dir / ".sys_config" / ".sys_settings.conf",
                                    "config/.sys_config/.sys_settings.conf", found.faults);
  replace_sections(config.dut_config, settings_of(config_dir / "dutConfig", "config/dutConfig", found.faults));
  replace_sections(config.dut_config, config.sys_settings);
  try {
    check_file_name_settings(config.dut_config);
  } catch (const std::invalid_argument& fault) {
    found.faults.emplace_back(fault.what());
  }

  // the station falls back to its built-in test flow, so this only warns;
  // loaded here without the start-up's rewrite of the file
  std::error_code error;
  if (fs::exists(config_dir / "testFlow", error)) {
    std::string why;
    // the loader's own console line would say it once more
    auto before = common::set_print_sink([](std::string_view) {});
    try {
      TestFlowTree tree;
      TestFlowDict dict;
      if (tree.load((config_dir / "testFlow").string(), dict) != 0) why = "a line with fewer than five fields";
    } catch (const std::exception& fault) {
      why = fault.what();
    }
    common::set_print_sink(std::move(before));
    if (!why.empty())
      found.warnings.push_back("test flow: " + why + " (the station would start with the built-in test flow)");
  }

  for (std::string& fault : family_file_faults(config.dut_config, config.sys_settings, workdir))
    found.faults.push_back(std::move(fault));
  try {
    read_service_settings(config);
  } catch (const StartupError& fault) {
    found.faults.emplace_back(fault.what());
  }
  found.dut_config = std::move(config.dut_config);
  return found;
}

}  // namespace engine
