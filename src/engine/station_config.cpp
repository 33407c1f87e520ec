/*
 * Builds a StationConfig from the working directory and answers lookups on settings already read.
 * load_station_config reads the two settings files, merges them into dut_config and only then
 * checks values, loads the test flow and looks at the family's files, as those checks work on the
 * merged sections. The path lookups share configured_family as their first step and report a
 * missing setting through an empty or shorter result, while required throws.
 */
#include "engine/station_config.h"

#include <climits>

#include "chip/args_define.h"
#include "common/config_file_handle.h"
#include "common/console_print.h"
#include "common/numbers.h"
#include "common/text_util.h"
#include "engine/file_name_part.h"
#include "engine/retest_limit.h"
#include "engine/startup_checks.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// Only absence throws; an empty value is returned as it stands. The text names both files because
// the merged settings no longer tell which one a section came from.
const std::string& required(const common::Settings& settings, const std::string& section, const std::string& key) {
  const std::string* value = common::find_setting(settings, section, key);
  if (!value) {
    throw StartupError("no setting " + key + " in section [" + section +
                       "] of config/dutConfig or config/.sys_config/.sys_settings.conf");
  }
  return *value;
}

}  // namespace

void replace_sections(common::Settings& merged, const common::Settings& from) {
  // Keys are not merged: if merged has x=1 and y=2 in a section and `from` has only x=3 there, y
  // is gone afterwards.
  for (const auto& [name, keys] : from) merged.set(name, keys);
}

std::optional<std::string> configured_family(const common::Settings& dut_config) {
  const std::string* chip_type = common::find_setting(dut_config, "chip_conf", "chip_type");
  return chip_type ? chip::chip_family_of(*chip_type) : std::nullopt;
}

std::optional<std::string> threshold_workbook_path(const common::Settings& dut_config,
                                                   const common::Settings& sys_settings) {
  const auto family = configured_family(dut_config);
  const std::string* path = family ? common::find_setting(sys_settings, *family, "signal_spec_path") : nullptr;
  if (!path) return std::nullopt;
  return *path;
}

std::vector<std::string> ram_image_paths(const common::Settings& dut_config, const common::Settings& sys_settings) {
  std::vector<std::string> paths;
  const auto family = configured_family(dut_config);
  if (!family) return paths;
  // A missing setting leaves no gap, so a position does not tell the frequency: without the 32 MHz
  // setting, the second path is the 40 MHz one.
  for (const char* mhz : {"26", "32", "40"}) {
    const std::string* path = common::find_setting(sys_settings, *family, std::string("signal_bin_path_") + mhz + "m");
    if (path) paths.push_back(*path);
  }
  return paths;
}

void read_service_settings(StationConfig& config) {
  const std::string enable =
      common::replace_all(required(config.dut_config, "test_status_service", "service_enable"), " ", "");
  const auto enable_value = common::parse_whole(enable);
  // The range is tested before the cast to int, so that 2147483648 is refused instead of being
  // narrowed to another number.
  if (!enable_value || *enable_value < INT_MIN || *enable_value > INT_MAX) {
    throw StartupError("service_enable '" + enable + "' is not an integer");
  }
  config.service_enable = static_cast<int>(*enable_value);
  config.service_ip = common::replace_all(required(config.dut_config, "test_status_service", "service_ip"), " ", "");
  config.service_port =
      common::replace_all(required(config.dut_config, "test_status_service", "service_port"), " ", "");
  // Called only for its throw; the value is not kept in config.
  required(config.dut_config, "common_conf", "fac_sid");
}

StationConfig load_station_config(const fs::path& workdir, std::ostream& console) {
  // named first: without it every later step fails for a reason of its own
  check_config_folder(workdir);
  const fs::path config_dir = workdir / "config";
  StationConfig config;
  config.sys_settings =
      common::init_settings((config_dir / ".sys_config" / ".sys_settings.conf").string(), "sys config", console);

  const common::SettingsReadResult dut = common::read_settings((config_dir / "dutConfig").string());
  replace_sections(config.dut_config, dut.settings);
  // An error in dutConfig is printed and the start-up goes on with the settings that were read;
  // what is then missing is left to the checks below.
  if (dut.error) console << dut.error->what() << "\nload to config file fail" << std::endl;
  replace_sections(config.dut_config, config.sys_settings);
  try {
    check_file_name_settings(config.dut_config);
    // The number is discarded here: the call makes an unusable setting stop the start-up, before
    // set_params reads it for a slot.
    max_attempts(config.dut_config);
  } catch (const std::invalid_argument& error) {
    throw StartupError(error.what());
  }

  // The sink holds a reference to the caller's stream, so the former sink is put back on both the
  // normal and the throwing path before this function is left.
  auto before = common::set_print_sink([&console](std::string_view line) { console << line << '\n'; });
  try {
    init_testflow(config.testflow, config.test_flow, (config_dir / "testFlow").string(),
                  (config_dir / "tmp_testFlow").string(), (config_dir / "testFlow").string());
  } catch (const std::exception& error) {
    common::set_print_sink(std::move(before));
    throw StartupError(std::string("test flow: ") + error.what());
  }
  common::set_print_sink(std::move(before));

  // This only prints. Whatever leaves the path empty, be it the part, its family or the setting,
  // also makes check_family_files throw next.
  if (!threshold_workbook_path(config.dut_config, config.sys_settings))
    console << "dutconfig chiptype invild" << std::endl;
  check_family_files(config.dut_config, config.sys_settings, workdir);

  read_service_settings(config);
  return config;
}

}  // namespace engine
