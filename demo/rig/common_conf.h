#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace demo {

// Adds settings to the [common_conf] section of a working directory's
// config/dutConfig, as a line engineer would write them there; throws
// std::runtime_error when the file has no such section.
void add_common_conf(const std::filesystem::path& workdir,
                     const std::vector<std::pair<std::string, std::string>>& settings);

}  // namespace demo
