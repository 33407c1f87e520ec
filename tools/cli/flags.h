#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace cli {

// "--name value" pairs after the first `positional` arguments. Gives the
// values by name, or nothing after printing a usage message for an unknown
// flag, a flag without value, a repeated one or a missing required one.
std::optional<std::map<std::string, std::string>> flag_values(const Args& args, std::size_t positional,
                                                              const std::vector<std::string>& required,
                                                              const std::vector<std::string>& optional = {});

}  // namespace cli
