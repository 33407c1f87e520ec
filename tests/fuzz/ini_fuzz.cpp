// Any bytes as a settings file: either an orderly FileError or a model whose
// written form reads back to the same values.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  common::IniFile file;
  try {
    file = common::IniFile::parse(text, "fuzz");
  } catch (const common::FileError&) {
    return 0;
  }
  const common::IniFile again = common::IniFile::parse(file.to_text("\n"), "fuzz");
  for (const auto& section : file.sections()) {
    for (const auto& key : file.keys(section)) {
      if (file.raw(section, key) != again.raw(section, key)) std::abort();
    }
    try {
      if (file.resolved_section(section) != again.resolved_section(section)) std::abort();
    } catch (const common::FileError&) {
    }
  }
  return 0;
}
