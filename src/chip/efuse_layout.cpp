/*
 * Maps between register words, the composite eFuse value and named fields. compose_efuse and
 * place_of must use the same word order, or fields are read from the wrong registers.
 */
#include "chip/efuse_layout.h"

#include <stdexcept>

#include "chip/families.h"

namespace chip {

const EfuseField& EfuseLayout::field(std::string_view name) const {
  for (const EfuseField& f : fields) {
    if (f.name == name) return f;
  }
  throw std::out_of_range(family + " has no eFuse field " + std::string(name));
}

// The bit must lie below 32 * words. With seven words, highest first, bit 52 is in index 7 - 1 - 1
// = 5, so at first_word + 20, bit 20.
std::pair<std::uint32_t, int> EfuseLayout::place_of(int bit) const {
  const int index = first_word_lowest ? bit / 32 : words - 1 - bit / 32;
  return {first_word + 4 * static_cast<std::uint32_t>(index), bit % 32};
}

std::map<std::uint32_t, std::uint32_t> EfuseLayout::registers(const EfuseComposite& value) const {
  std::map<std::uint32_t, std::uint32_t> out;
  // Every word gets an entry, even one that stays zero.
  for (int i = 0; i < words; ++i) out[first_word + 4 * static_cast<std::uint32_t>(i)] = 0;
  for (int bit = 0; bit < 32 * words; ++bit) {
    if (!value.test(bit)) continue;
    const auto [address, in_word] = place_of(bit);
    out[address] |= 1u << in_word;
  }
  return out;
}

const EfuseLayout& efuse_layout(std::string_view family) {
  return chip::family(family).efuse;
}

EfuseComposite compose_efuse(const std::vector<std::uint32_t>& words, bool first_word_lowest) {
  EfuseComposite value;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (first_word_lowest) {
      value |= EfuseComposite(words[i]) << (32 * i);
    } else {
      // Each later word pushes the earlier ones up: {1, 2} becomes 0x100000002.
      value = value << 32 | EfuseComposite(words[i]);
    }
  }
  return value;
}

// Position i in the bit list has weight 2^i, whatever its place in the composite; a field may list
// at most 32 bits.
std::uint32_t get_field(const EfuseComposite& value, const EfuseField& field) {
  std::uint32_t out = 0;
  for (std::size_t i = 0; i < field.bits.size(); ++i) {
    if (value.test(static_cast<std::size_t>(field.bits[i]))) out |= 1u << i;
  }
  return out;
}

// Clears as well as sets the field's bits and leaves all others alone; value bits beyond the
// field's width are dropped.
void set_field(EfuseComposite& value, const EfuseField& field, std::uint32_t field_value) {
  for (std::size_t i = 0; i < field.bits.size(); ++i) {
    value.set(static_cast<std::size_t>(field.bits[i]), (field_value >> i & 1) != 0);
  }
}

}  // namespace chip
