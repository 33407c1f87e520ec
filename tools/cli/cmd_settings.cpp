#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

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
  // names are unique already: appended to the objects' entries directly,
  // without the look-up of each name that makes a large file quadratic
  using Entries = std::vector<std::pair<const std::string, nlohmann::ordered_json>>;
  nlohmann::ordered_json::object_t sections;
  for (const auto& [section, keys] : result.settings) {
    nlohmann::ordered_json::object_t object;
    for (const auto& [key, value] : keys) static_cast<Entries&>(object).emplace_back(key, value);
    static_cast<Entries&>(sections).emplace_back(section, std::move(object));
  }
  const nlohmann::ordered_json json(std::move(sections));
  std::cout << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  if (result.error) return fail(result.error->what());
  return kOk;
}

}  // namespace cli
