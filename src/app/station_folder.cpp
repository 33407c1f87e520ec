/*
 * Makes a new station folder from a template tree and reports on whether an existing folder would
 * let the station start. The first job copies the templates, writes the part number into the copy,
 * then reads the copied settings back to learn which folders to make and which files to ask for.
 * The second collects warnings and faults, adds those of the CFX settings, and prints them. Both
 * write to the streams they are given and return a process exit status.
 */
#include "app/station_folder.h"

#include <QString>
#include <QSysInfo>

#include <system_error>
#include <vector>

#include "cfx/cfx_settings.h"
#include "chip/args_define.h"
#include "common/config_file_handle.h"
#include "common/errors.h"
#include "common/ini_file.h"
#include "engine/station_check.h"
#include "engine/station_config.h"

namespace app {

namespace {

namespace fs = std::filesystem;

// The error_code overloads turn a missing or unreadable path into false instead of an exception,
// so the search can go on to the next candidate.
bool holds_templates(const fs::path& dir) {
  std::error_code error;
  return fs::is_regular_file(dir / "dutConfig", error) &&
         fs::is_regular_file(dir / ".sys_config" / ".sys_settings.conf", error);
}

// The family's files as the system settings name them, with what each is.
struct NeededFile {
  std::string what;
  std::string path;  // relative to the station folder
};

std::vector<NeededFile> needed_files(const common::Settings& dut_config, const common::Settings& sys_settings) {
  std::vector<NeededFile> files;
  const std::string* part = common::find_setting(dut_config, "chip_conf", "chip_type");
  // part is null when chip_type is unset, so dereferencing it here relies on a workbook path being
  // returned only when a part is named.
  if (const auto workbook = engine::threshold_workbook_path(dut_config, sys_settings))
    files.push_back({"the threshold workbook for " + *part, *workbook});
  const char* mhz[] = {"26", "32", "40"};
  const std::vector<std::string> images = engine::ram_image_paths(dut_config, sys_settings);
  // Images and clock labels are paired by position, so the order of ram_image_paths matters. Two
  // images are named 26 and 32 MHz; a fourth would go unmentioned.
  for (std::size_t i = 0; i < images.size() && i < 3; ++i)
    files.push_back({std::string("the RAM test image for ") + mhz[i] + " MHz", images[i]});
  return files;
}

}  // namespace

fs::path find_templates(const fs::path& program) {
  const fs::path dir = program.parent_path();
  for (const fs::path& candidate :
       {dir.parent_path() / "share" / "kav-station" / "templates", dir / "share" / "kav-station" / "templates"}) {
    // For /opt/kav/bin/kav-station this tries /opt/kav/share/kav-station/templates first, then
    // /opt/kav/bin/share/kav-station/templates.
    if (holds_templates(candidate)) return candidate;
  }
  return {};
}

int init_station_folder(const fs::path& dir, const std::string& part, const fs::path& templates, std::ostream& out,
                        std::ostream& err) {
  // This check and the one for templates come before the first directory is made, so either
  // refusal leaves the disk as it was.
  if (!part.empty() && !chip::chip_family_of(part)) {
    err << "kav-station: --part " << part << " is not in the part table (kav-cli part --help lists the parts)\n";
    return 2;
  }
  if (templates.empty()) {
    err << "kav-station: no configuration templates (share/kav-station/templates) beside the program\n";
    return 1;
  }
  const fs::path config = dir / "config";
  try {
    fs::create_directories(dir);
    // made here or refused: an existing station folder is never touched
    if (!fs::create_directory(config)) {
      err << "kav-station: " << dir.string() << " already holds a station folder (" << config.string()
          << "); nothing was changed\n";
      return 1;
    }
    fs::copy(templates, config, fs::copy_options::recursive);
    const std::string dut_path = (config / "dutConfig").string();
    if (!part.empty()) {
      // The part must be saved before the settings are read below, because the file list and the
      // closing messages follow the chip_type found in the file. Without --part the template's own
      // value stands.
      common::IniFile dut = common::IniFile::load(dut_path);
      dut.set("chip_conf", "chip_type", part);
      dut.save(dut_path);
    }
    const common::Settings dut_config = common::read_settings(dut_path).settings;
    const common::Settings sys_settings =
        common::read_settings((config / ".sys_config" / ".sys_settings.conf").string()).settings;
    // the folders of every family's files, so that another part needs none
    for (const auto& [section, keys] : sys_settings) {
      for (const auto& [key, value] : keys) {
        // rfind with position 0 is a prefix test, so signal_bin_path_ with whatever ending
        // matches. A value such as thresholds/a.xlsx makes only the thresholds folder; the file
        // itself is left for the operator.
        if (key == "signal_spec_path" || key.rfind("signal_bin_path_", 0) == 0)
          fs::create_directories((dir / value).parent_path());
      }
    }
    const std::string* chip_type = common::find_setting(dut_config, "chip_conf", "chip_type");
    out << "made the station folder " << dir.string() << " for " << (chip_type ? *chip_type : "no part") << "\n";
    for (const NeededFile& file : needed_files(dut_config, sys_settings))
      out << "put " << file.what << " at " << (dir / file.path).string() << "\n";
    out << "set the slots' serial ports (port1, port2 of [DUT1] to [DUT4]) and fac_sid in " << dut_path << "\n"
        << "then run: kav-station --check " << dir.string() << "\n";
    return 0;
  } catch (const std::exception& error) {
    err << "kav-station: --init " << dir.string() << ": " << error.what() << "\n";
    return 1;
  }
}

int check_station_folder(const fs::path& dir, std::ostream& out) {
  engine::FolderFindings found = engine::look_at_station_folder(dir);
  // The CFX settings are skipped only when there are faults and dut_config is empty, as there is
  // then nothing to judge them by.
  if (found.faults.empty() || !found.dut_config.empty()) {
    try {
      // Called only for what it throws; the result is dropped. A CfxSettingError becomes one more
      // fault, while other exception types pass on to the caller.
      cfx::read_cfx_settings(found.dut_config, QSysInfo::machineHostName().toStdString(), dir);
    } catch (const cfx::CfxSettingError& fault) {
      found.faults.emplace_back(fault.what());
    }
  }
  for (const std::string& warning : found.warnings) out << "warning: " << warning << "\n";
  for (const std::string& fault : found.faults) out << "fault: " << fault << "\n";
  // Warnings are printed but do not count: only faults change the verdict and the exit status.
  if (found.faults.empty()) {
    out << dir.string() << ": the station would start\n";
    return 0;
  }
  out << dir.string() << ": the station would not start (" << found.faults.size()
      << (found.faults.size() == 1 ? " fault" : " faults") << ")\n";
  return 1;
}

}  // namespace app
