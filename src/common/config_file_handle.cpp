#include "common/config_file_handle.h"

#include <stdexcept>

#include <filesystem>

#include "common/ini_file.h"

namespace common {

SettingsReadResult read_settings(const std::string& path) {
  SettingsReadResult result;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return result;
  try {
    const IniFile file = IniFile::load(path);
    for (const std::string& name : file.sections()) {
      result.settings.set(name, file.resolved_section(name));
    }
  } catch (const FileError& fault) {
    result.error = fault;
  }
  return result;
}

Settings init_settings(const std::string& path, const std::string& label, std::ostream& out) {
  SettingsReadResult result = read_settings(path);
  if (result.error) out << label << " get config fail: " << result.error->what() << std::endl;
  out << label << " init settings done!" << std::endl;
  return std::move(result.settings);
}

const std::string* find_setting(const Settings& settings, const std::string& section, const std::string& key) {
  const SettingsSection* keys = settings.find(section);
  return keys ? keys->find(key) : nullptr;
}

const std::string& setting(const Settings& settings, const std::string& section, const std::string& key) {
  const SettingsSection* keys = settings.find(section);
  if (!keys) throw std::out_of_range("no section [" + section + "] in the configuration");
  const std::string* value = keys->find(key);
  if (!value) throw std::out_of_range("no key " + key + " in section [" + section + "]");
  return *value;
}

}  // namespace common
