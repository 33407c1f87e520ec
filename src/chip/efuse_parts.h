#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace chip {

// One part of a family's eFuse part table: the values its version fields
// may hold (a field matches when its value is one of them). Field names are
// those of the eFuse layout, with "rev3" the KAV200 revision-3 mark.
struct EfusePart {
  std::string part;
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> fields;
  std::uint32_t flash_pins = 0;  // the word that attaches a flash wired to pins of its own
};

// The family's part table in table order, from the family registry; empty
// for families that check no fields (KAV110, KAV200-L8, KAV200-T9). KAV100
// lists the parts whose flash codes are checked.
const std::vector<EfusePart>& efuse_part_table(std::string_view family);

}  // namespace chip
