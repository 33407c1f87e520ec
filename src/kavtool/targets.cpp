/*
 * Maps a family name, matched exactly and with case, to the constant traits of its ROM, and opens
 * a connection with them.
 */
#include "kavtool/targets.h"

#include <stdexcept>

namespace kavtool {

const RomTraits* rom_traits_of(std::string_view family) {
  if (family == "KAV100" || family == "KAV110") return &kKav100Traits;
  if (family == "KAV200") return &kKav200Traits;
  if (family == "KAV200-M1") return &kKav200M1Traits;
  if (family == "KAV200-L7") return &kKav200L7Traits;
  if (family == "KAV200-L5") return &kKav200L5Traits;
  if (family == "KAV200-M4") return &kKav200M4Traits;
  if (family == "KAV200-L8") return &kKav200L8Traits;
  if (family == "KAV200-T9") return &kKav200T9Traits;
  return nullptr;
}

std::unique_ptr<KavROM> make_rom(std::string_view family, const std::string& port_name, int baud) {
  const RomTraits* traits = rom_traits_of(family);
  // Checked before construction because the KavROM constructor opens the port; an unknown family
  // leaves the port untouched.
  if (!traits) throw std::invalid_argument("unknown chip family " + std::string(family));
  return std::make_unique<KavROM>(*traits, port_name, baud);
}

}  // namespace kavtool
