/*
 * Keeps settings that end up in file names from leaving their folder or naming a file the system
 * refuses. One routine finds the first fault in a value, a second turns it into an exception with
 * the value made printable, and a third runs that over a table of section and key pairs, passing
 * over absent settings.
 */
#include "engine/file_name_part.h"

#include <stdexcept>

#include "common/config_file_handle.h"
#include "common/text_util.h"

namespace engine {

namespace {

// The settings that name log and report files and their folders.
constexpr std::pair<const char*, const char*> kFileNameSettings[] = {{"common_conf", "batch_sid"}};

// Takes an unsigned byte because a signed one from UTF-8 text would be negative and count as below
// 0x20.
bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// The value as a console line can show it: control bytes as \xNN.
std::string shown(std::string_view value) {
  std::string text;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // A line feed comes out as the four characters \x0A, so the message stays one line.
    text += is_control(byte) ? common::format_text("\\x%02X", byte) : std::string(1, c);
  }
  return text;
}

}  // namespace

// The first fault found is the one reported; an empty value has none.
std::optional<std::string> file_name_part_fault(std::string_view value) {
  if (value.find_first_of("/\\") != std::string_view::npos) return "it holds a path separator";
  if (value.find("..") != std::string_view::npos) return "it holds \"..\"";
  for (const char c : value) {
    if (is_control(static_cast<unsigned char>(c))) return "it holds a control character";
  }
  const std::size_t windows = value.find_first_of("<>:\"|?*");
  if (windows != std::string_view::npos) {
    return "it holds " + std::string(1, value[windows]) + ", which a Windows file name cannot hold";
  }
  return std::nullopt;
}

void require_file_name_part(std::string_view value, const std::string& section, const std::string& key) {
  if (const auto fault = file_name_part_fault(value)) {
    throw std::invalid_argument(key + " in section [" + section + "]: '" + shown(value) +
                                "' cannot be part of a file name: " + *fault);
  }
}

void check_file_name_settings(const common::Settings& settings) {
  for (const auto& [section, key] : kFileNameSettings) {
    if (const std::string* value = common::find_setting(settings, section, key)) {
      require_file_name_part(*value, section, key);
    }
  }
}

}  // namespace engine
