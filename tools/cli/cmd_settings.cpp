#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "common/config_file_handle.h"

namespace cli {

// The sections the station would store, even when the file stops part way,
// so an engineer sees what a slot would get; the fault goes to stderr.
int run_settings(const ParsedArgs& args) {
  const std::string& path = args.positional[0];
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return fail(path + ": no such file");
  const common::SettingsReadResult result = common::read_settings(path);
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [section, keys] : result.settings) {
    auto& object = json[section] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : keys) object[key] = value;
  }
  std::cout << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  if (result.error) return fail(result.error->what());
  return kOk;
}

}  // namespace cli
