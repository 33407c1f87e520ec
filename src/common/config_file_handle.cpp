#include "common/config_file_handle.h"

#include <stdexcept>

#include <filesystem>

#include "common/ini_file.h"

namespace common {

namespace {

// What the resolved sections of one file may take in all. DEFAULT keys and
// "%" references make a small file resolve to much more (every DEFAULT key
// in every section, a value of 1 MiB in each), so a file of 1 MiB could
// otherwise fill the station's memory. A real file resolves to about its
// own size.
constexpr std::size_t kMaxResolvedSettings = 64u << 20;
// Bytes counted for an entry beside its texts: the maps' own share.
constexpr std::size_t kEntryCost = 64;

}  // namespace

SettingsReadResult read_settings(const std::string& path) {
  SettingsReadResult result;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return result;
  try {
    const IniFile file = IniFile::load(path);
    std::size_t resolved = 0;
    for (const std::string& name : file.sections()) {
      SettingsSection section;
      for (const std::string& key : file.keys(name)) {
        std::string value = file.get(name, key);
        resolved += key.size() + value.size() + kEntryCost;
        if (resolved > kMaxResolvedSettings) {
          throw FileError(path, 0, "the sections resolve to more than 64 MiB (DEFAULT keys count in every section)");
        }
        section.set(key, std::move(value));
      }
      result.settings.set(name, std::move(section));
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
