#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chip/efuse_layout.h"
#include "chip/efuse_parts.h"

namespace chip {

// Field name to value, in the order of the family's layout.
using EfuseFieldValues = std::vector<std::pair<std::string, std::uint32_t>>;

// Every field of the family's layout read from the composite value; for a
// layout with a revision mark (KAV200) also "rev3", which needs bit 31 of
// the ROM's revision-mark register.
EfuseFieldValues efuse_fields(std::string_view family, const EfuseComposite& value, std::uint32_t mark_word = 0);

// The MAC CRC rules: KAV100 family both groups, KAV200 the six MAC bytes.
bool kav100_mac_crc_ok(const EfuseComposite& value);
bool kav200_mac_crc_ok(const EfuseComposite& value);

// The part-table rule: whether `part` is in the table, whether the fields
// match its entry, and the first entry they do match.
struct PartMatch {
  bool in_table = false;
  bool matches = false;
  std::string suggestion;  // empty when no entry matches
};
PartMatch match_part(const std::vector<EfusePart>& table, std::string_view part, const EfuseFieldValues& fields);

// Lower-case hexadecimal without leading zeros ("0" for zero).
std::string efuse_hex(const EfuseComposite& value);

}  // namespace chip
