/*
 * Builds the lines printed for one RF self-test run. The profile text is cut into lines, overrides
 * replace the values of matching items, the family's end flag goes last, and a stall then shortens
 * the list.
 */
#include "modsim/rf_profiles.h"

#include <sstream>

#include "modsim/family_model.h"

namespace modsim {

std::string end_flag(const std::string& family) {
  return std::string(family_model(family).end_flag);
}

namespace {

bool is_end_line(const std::string& line) {
  return line.find("MODULE_TEST END!!!") != std::string::npos || line.find("MODULE_TEST EDN!!!") != std::string::npos ||
         line.find("req_suc") != std::string::npos;
}

// The item name of a line: what stands before its first ":", "=" or ",".
std::string item_of(const std::string& line) {
  return line.substr(0, line.find_first_of(":=,"));
}

}  // namespace

std::vector<std::string> rf_self_test(const ModuleSpec& spec, int run) {
  const bool kav100_style = family_model(spec.family).kav100_image;
  const std::string profile =
      !spec.rf.profile.empty() ? spec.rf.profile : (kav100_style ? kKav100Profile : kKav200Profile);
  const bool override_now = run == 1 || spec.rf.overrides_always;
  std::vector<std::string> lines;
  std::istringstream in(profile);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (is_end_line(line)) continue;  // the family's own flag goes last
    const std::string item = item_of(line);
    // An item shorter than its line means that a separator stands right after it, and that
    // character is kept: "rssi: -60" with the override " -95" becomes "rssi: -95".
    if (override_now && item.size() < line.size()) {
      auto it = spec.rf.overrides.find(item);
      if (it != spec.rf.overrides.end()) line = item + line[item.size()] + it->second;
    }
    lines.push_back(line + "\r\n");
  }
  switch (spec.rf.end_flag) {
    case RfSpec::EndFlag::normal:
      lines.push_back(end_flag(spec.family) + "\r\n");
      break;
    case RfSpec::EndFlag::misspelt:
      lines.push_back(std::string(family_model(spec.family).misspelt_end_flag) + "\r\n");
      break;
    case RfSpec::EndFlag::missing:
      break;
  }
  // Done after the flag is added, so a stall takes the flag too: with 10 lines and a flag, a stall
  // after 10 loses just the flag, and 11 or more changes nothing.
  if (spec.rf.stall_after >= 0 && static_cast<std::size_t>(spec.rf.stall_after) < lines.size()) {
    lines.resize(static_cast<std::size_t>(spec.rf.stall_after));
  }
  return lines;
}

}  // namespace modsim
