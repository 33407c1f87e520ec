/*
 * Reads dutConfig whole, puts the settings as "key = value" lines directly under the first
 * [common_conf] heading and writes everything back, with the other bytes unchanged.
 */
#include "rig/common_conf.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace demo {

void add_common_conf(const std::filesystem::path& workdir,
                     const std::vector<std::pair<std::string, std::string>>& settings) {
  const std::filesystem::path file = workdir / "config" / "dutConfig";
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  // The line break is part of the match, so a heading followed by a space or a carriage return
  // counts as missing.
  const std::string head = "[common_conf]\n";
  const std::size_t at = content.find(head);
  if (at == std::string::npos) throw std::runtime_error("no [common_conf] in " + file.string());
  std::string lines;
  for (const auto& [key, value] : settings) lines += key + " = " + value + "\n";
  content.insert(at + head.size(), lines);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace demo
