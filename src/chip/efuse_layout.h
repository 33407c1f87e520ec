#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace chip {

// A family's composite eFuse value: up to 256 bits built from 32-bit words.
using EfuseComposite = std::bitset<256>;

// One field: its composite bit positions, least significant first.
struct EfuseField {
  std::string name;
  std::vector<int> bits;
};

// Where a family's eFuse words are and what their fields are. KAV100 family:
// the first word holds bits 0-31; KAV200 families: the first word read is the
// most significant one.
struct EfuseLayout {
  std::string family;
  std::uint32_t first_word;  // register address
  int words;                 // read at first_word + 4 * i
  bool first_word_lowest;
  std::vector<EfuseField> fields;
  // KAV200: revision 3 is marked by two fields and bit 31 of the ROM's
  // revision-mark register together; the part check reads it as "rev3".
  bool revision_mark = false;

  const EfuseField& field(std::string_view name) const;  // throws std::out_of_range
  // The register holding composite bit n, and the bit in it.
  std::pair<std::uint32_t, int> place_of(int bit) const;
  // The composite value as register address to word.
  std::map<std::uint32_t, std::uint32_t> registers(const EfuseComposite& value) const;
};

// The layout of a family, from the family registry ("KAV110" shares
// KAV100's); throws std::invalid_argument for an unknown family.
const EfuseLayout& efuse_layout(std::string_view family);

// The composite value from words read at increasing addresses: the first
// word is the lowest (KAV100 family) or the highest (KAV200 families).
EfuseComposite compose_efuse(const std::vector<std::uint32_t>& words, bool first_word_lowest);

std::uint32_t get_field(const EfuseComposite& value, const EfuseField& field);
void set_field(EfuseComposite& value, const EfuseField& field, std::uint32_t field_value);

}  // namespace chip
