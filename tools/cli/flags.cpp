#include "flags.h"

#include <algorithm>
#include <iostream>

namespace cli {

std::optional<std::map<std::string, std::string>> flag_values(const Args& args, std::size_t positional,
                                                              const std::vector<std::string>& required,
                                                              const std::vector<std::string>& optional) {
  auto known = [&](const std::string& flag) {
    return std::count(required.begin(), required.end(), flag) + std::count(optional.begin(), optional.end(), flag) > 0;
  };
  std::map<std::string, std::string> values;
  for (std::size_t i = positional; i < args.size(); i += 2) {
    const std::string& flag = args[i];
    if (!known(flag)) {
      std::cerr << "kav-cli: unknown option " << flag << '\n';
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      std::cerr << "kav-cli: " << flag << " needs a value\n";
      return std::nullopt;
    }
    if (!values.emplace(flag, args[i + 1]).second) {
      std::cerr << "kav-cli: " << flag << " given twice\n";
      return std::nullopt;
    }
  }
  for (const std::string& flag : required) {
    if (!values.count(flag)) {
      std::cerr << "kav-cli: " << flag << " is required\n";
      return std::nullopt;
    }
  }
  return values;
}

}  // namespace cli
