#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace chip {

// What the KAV100 command language's eFuse check asks of a part.
enum class PartCheck {
  family,         // nothing of its own: the family's downloader checks all its parts alike (KAV200)
  none,           // any words pass (KAV110)
  mac_crc,        // the MAC CRCs
  mac_crc_flash,  // the MAC CRCs, a flash in the package and the part's flash codes
};

// One part of a family's eFuse part table: the values its version fields
// may hold (a field matches when its value is one of them). Field names are
// those of the eFuse layout, with "rev3" the KAV200 revision-3 mark.
struct EfusePart {
  std::string part;
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> fields;
  std::uint32_t flash_pins = 0;  // the word that attaches a flash wired to pins of its own
  PartCheck check = PartCheck::family;
};

// The family's part table in table order, from the family registry; empty
// for families that check no fields (KAV110, KAV200-L8, KAV200-T9). KAV100
// lists the parts whose flash codes are checked.
const std::vector<EfusePart>& efuse_part_table(std::string_view family);

}  // namespace chip
