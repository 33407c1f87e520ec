/*
 * Turns a composite eFuse value into named fields and judges them. Field positions come from the
 * family's layout, MAC bytes are run through calcrc and compared with the stored CRC fields, and
 * match_part compares the values from efuse_fields with a part table.
 */
#include "chip/efuse_check.h"

#include <algorithm>

#include "chip/crc.h"

namespace chip {

namespace {

std::uint32_t field_of(const EfuseComposite& value, std::string_view family, std::string_view name) {
  return get_field(value, efuse_layout(family).field(name));
}

// Reads numbered fields in ascending order, the order the CRC needs: prefix "mac" with count 6
// reads mac0 to mac5.
std::vector<std::uint8_t> bytes_of(const EfuseComposite& value, std::string_view family, const std::string& prefix,
                                   int count) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(field_of(value, family, prefix + std::to_string(i))));
  }
  return bytes;
}

}  // namespace

EfuseFieldValues efuse_fields(std::string_view family, const EfuseComposite& value, std::uint32_t mark_word) {
  const EfuseLayout& layout = efuse_layout(family);
  EfuseFieldValues fields;
  for (const EfuseField& field : layout.fields) fields.emplace_back(field.name, get_field(value, field));
  if (layout.revision_mark) {
    // All three marks must be set, so the default mark_word of 0 always yields rev3 = 0.
    const bool rev3 = field_of(value, family, "rev3_111") && field_of(value, family, "rev3_52") && (mark_word >> 31);
    fields.emplace_back("rev3", rev3 ? 1 : 0);
  }
  return fields;
}

bool kav100_mac_crc_ok(const EfuseComposite& value) {
  return calcrc(bytes_of(value, "KAV100", "mac_low", 4)) == field_of(value, "KAV100", "mac_crc_low") &&
         calcrc(bytes_of(value, "KAV100", "mac_high", 3)) == field_of(value, "KAV100", "mac_crc_high");
}

bool kav200_mac_crc_ok(const EfuseComposite& value) {
  return calcrc(bytes_of(value, "KAV200", "mac", 6)) == field_of(value, "KAV200", "mac_crc");
}

// An entry fits when each field it lists was read and holds one of the allowed values. A listed
// field that is absent from the values fails the entry, while an entry that lists no fields fits
// anything.
PartMatch match_part(const std::vector<EfusePart>& table, std::string_view part, const EfuseFieldValues& fields) {
  auto fits = [&](const EfusePart& entry) {
    return std::all_of(entry.fields.begin(), entry.fields.end(), [&](const auto& wanted) {
      auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == wanted.first; });
      if (it == fields.end()) return false;
      const auto& allowed = wanted.second;
      return std::find(allowed.begin(), allowed.end(), it->second) != allowed.end();
    });
  };
  PartMatch match;
  for (const EfusePart& entry : table) {
    if (entry.part == part) {
      match.in_table = true;
      match.matches = fits(entry);
    }
  }
  // Table order decides between entries with equal fields: flash 9 and package 1 fit both KAV310-B
  // and KAV310-D, and KAV310-B is suggested even when KAV310-D was asked for and matches.
  for (const EfusePart& entry : table) {
    if (fits(entry)) {
      match.suggestion = entry.part;
      break;
    }
  }
  return match;
}

std::string efuse_hex(const EfuseComposite& value) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // 256 bits make 64 digits, taken from the top; zeros are skipped until the first other digit, so
  // 0x1A gives "1a".
  for (int nibble = 63; nibble >= 0; --nibble) {
    int digit = 0;
    for (int bit = 3; bit >= 0; --bit)
      digit = digit << 1 | (value.test(static_cast<std::size_t>(nibble * 4 + bit)) ? 1 : 0);
    if (digit == 0 && text.empty()) continue;
    text += digits[digit];
  }
  return text.empty() ? "0" : text;
}

}  // namespace chip
