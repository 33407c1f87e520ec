/*
 * Tests whether the files named by the settings exist and can be read, and turns failures into
 * StartupError texts. family_file_faults carries the work: it goes from chip_type to the family to
 * the family's section, returning a single fault as soon as one link is missing, then tries the
 * workbook and the three images independently and gathers their faults in order.
 * check_family_files runs that same full pass and throws the front entry, so the order of the
 * checks decides which fault stops the start-up.
 */
#include "engine/startup_checks.h"

#include <functional>
#include <system_error>

#include "chip/args_define.h"
#include "chip/families.h"
#include "common/config_file_handle.h"
#include "common/errors.h"
#include "engine/station_config.h"
#include "kavtool/bin_image.h"
#include "rf/xlsx_reader.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

const char kSysSettings[] = "config/.sys_config/.sys_settings.conf";

// The error_code overload answers false when the path cannot be examined, where the throwing one
// would raise a filesystem_error that the StartupError handlers below let through.
bool regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

const std::string& family_setting(const common::Settings& sys_settings, const std::string& family,
                                  const std::string& key) {
  const std::string* value = common::find_setting(sys_settings, family, key);
  if (!value) throw StartupError("no setting " + key + " in section [" + family + "] of " + kSysSettings);
  return *value;
}

// Checked before it is read, as a FIFO there would hold the start-up for good.
void check_image(const fs::path& workdir, const std::string& path, const std::string& key, const std::string& tag) {
  const std::string what = "RAM test image " + path + " (" + key + "): ";
  const fs::path file = workdir / path;
  std::error_code error;
  if (!fs::exists(file, error)) throw StartupError(what + "no such file");
  if (!regular_file(file)) throw StartupError(what + "not a regular file");
  try {
    // The loaded image is dropped: what counts is whether loading throws FileError, whose reason
    // then follows the path and key.
    kavtool::LoadFirmwareImage(tag, file.string());
  } catch (const common::FileError& failed) {
    throw StartupError(what + failed.reason());
  }
}

}  // namespace

void check_config_folder(const fs::path& workdir) {
  const fs::path config = workdir / "config";
  std::error_code error;
  if (!fs::is_directory(config, error)) {
    throw StartupError("no folder config/ in the working directory " + fs::absolute(workdir, error).string());
  }
  if (!fs::exists(config / "dutConfig", error) && !fs::exists(config / ".sys_config" / ".sys_settings.conf", error)) {
    throw StartupError("config/ holds neither dutConfig nor .sys_config/.sys_settings.conf");
  }
}

std::vector<std::string> family_file_faults(const common::Settings& dut_config, const common::Settings& sys_settings,
                                            const fs::path& workdir) {
  const std::string* part = common::find_setting(dut_config, "chip_conf", "chip_type");
  if (!part) return {"no setting chip_type in section [chip_conf] of config/dutConfig"};
  const auto family = chip::chip_family_of(*part);
  if (!family) return {"chip_type '" + *part + "' in section [chip_conf] is not in the part table"};
  if (!sys_settings.find(*family)) {
    std::error_code error;
    // The settings lack the section both when the file is absent and when it merely has no such
    // section, so the disk is asked which it was.
    const bool missing = !fs::exists(workdir / kSysSettings, error);
    return {"no section [" + *family + "] in " + kSysSettings + (missing ? " (the file is missing)" : "")};
  }

  std::vector<std::string> faults;
  // each file is looked at even when one before it failed: the line
  // engineer fixes them all in one go
  const auto each = [&faults](const std::function<void()>& check) {
    try {
      check();
    } catch (const StartupError& fault) {
      faults.emplace_back(fault.what());
    }
  };
  each([&] {
    // Looked up outside the inner try, so that a missing setting keeps its own message and only
    // the reader's errors get the workbook prefix.
    const std::string& workbook = family_setting(sys_settings, *family, "signal_spec_path");
    try {
      rf::XlsxWorkbook::open((workdir / workbook).string(), rf::SheetChoice::first_sheet());
    } catch (const std::exception& error) {
      throw StartupError("threshold workbook " + workbook + ": " + error.what());
    }
  });
  const std::string tag(chip::family(*family).image_tag);
  for (const char* mhz : {"26", "32", "40"}) {
    // "26" gives signal_bin_path_26m. The lookup runs inside each, so with the 32 MHz setting
    // missing and the 40 MHz file absent both are listed, in that order.
    const std::string key = std::string("signal_bin_path_") + mhz + "m";
    each([&] { check_image(workdir, family_setting(sys_settings, *family, key), key, tag); });
  }
  return faults;
}

void check_family_files(const common::Settings& dut_config, const common::Settings& sys_settings,
                        const fs::path& workdir) {
  const std::vector<std::string> faults = family_file_faults(dut_config, sys_settings, workdir);
  if (!faults.empty()) throw StartupError(faults.front());
}

}  // namespace engine
