#include "chip/efuse_layout.h"

#include <stdexcept>

#include "kavtool/targets.h"

namespace chip {

namespace {

std::vector<int> span(int first, int last) {
  std::vector<int> bits;
  for (int bit = first; bit <= last; ++bit) bits.push_back(bit);
  return bits;
}

std::vector<int> join(std::vector<int> low, const std::vector<int>& high) {
  low.insert(low.end(), high.begin(), high.end());
  return low;
}

// The MAC in MAC order and its CRC, where every KAV200 family keeps them.
std::vector<EfuseField> kav200_mac_fields() {
  return {{"mac0", span(136, 143)}, {"mac1", span(128, 135)}, {"mac2", span(184, 191)},   {"mac3", span(176, 183)},
          {"mac4", span(168, 175)}, {"mac5", span(160, 167)}, {"mac_crc", span(144, 151)}};
}

EfuseLayout kav200_family(const char* family, const kavtool::RomTraits& traits, std::uint32_t offset, int words,
                          std::vector<EfuseField> fields) {
  std::vector<EfuseField> all = kav200_mac_fields();
  all.insert(all.end(), fields.begin(), fields.end());
  return {family, traits.efuse_base + offset, words, false, std::move(all)};
}

std::vector<EfuseLayout> make_layouts() {
  using namespace kavtool;
  std::vector<EfuseLayout> layouts;
  layouts.push_back({"KAV100",
                     0x3FF00050,
                     4,
                     true,
                     {{"mac_crc_low", span(16, 23)},
                      {"mac_low0", span(24, 31)},
                      {"mac_low1", span(32, 39)},
                      {"mac_low2", span(40, 47)},
                      {"mac_low3", span(48, 55)},
                      {"mac_crc_high", span(88, 95)},
                      {"mac_high0", span(96, 103)},
                      {"mac_high1", span(104, 111)},
                      {"mac_high2", span(112, 119)},
                      {"in_package_flash_80", {80}},
                      {"in_package_flash_4", {4}},
                      {"flash_code_a", span(0, 7)},
                      {"flash_code_b", span(120, 127)}}});
  {
    EfuseLayout kav200 = kav200_family(
        "KAV200", kKav200Traits, 0, 7,
        {{"single_core", {96}}, {"package", join(span(105, 107), {98})}, {"rev3_111", {111}}, {"rev3_52", {52}}});
    kav200.first_word = kKav200Traits.efuse_rd_reg_base;
    layouts.push_back(kav200);
  }
  layouts.push_back(kav200_family("KAV200-M1", kKav200M1Traits, 0x44, 6,
                                  {{"flash", join(span(85, 87), {88})}, {"psram", span(92, 95)}}));
  layouts.push_back(
      kav200_family("KAV200-L7", kKav200L7Traits, 0x44, 6, {{"package", span(85, 87)}, {"flash", span(91, 95)}}));
  layouts.push_back(kav200_family("KAV200-M4", kKav200M4Traits, 0x44, 6,
                                  {{"flash", span(91, 95)}, {"psram", span(35, 38)}, {"package", span(85, 87)}}));
  layouts.push_back(kav200_family("KAV200-L8", kKav200L8Traits, 0x44, 6, {}));
  layouts.push_back(kav200_family("KAV200-T9", kKav200T9Traits, 0x44, 6, {}));
  layouts.push_back(
      kav200_family("KAV200-L5", kKav200L5Traits, 0x40, 8, {{"package", span(214, 216)}, {"flash", span(27, 31)}}));
  return layouts;
}

}  // namespace

const EfuseField& EfuseLayout::field(std::string_view name) const {
  for (const EfuseField& f : fields) {
    if (f.name == name) return f;
  }
  throw std::out_of_range(family + " has no eFuse field " + std::string(name));
}

std::pair<std::uint32_t, int> EfuseLayout::place_of(int bit) const {
  const int index = first_word_lowest ? bit / 32 : words - 1 - bit / 32;
  return {first_word + 4 * static_cast<std::uint32_t>(index), bit % 32};
}

std::map<std::uint32_t, std::uint32_t> EfuseLayout::registers(const EfuseComposite& value) const {
  std::map<std::uint32_t, std::uint32_t> out;
  for (int i = 0; i < words; ++i) out[first_word + 4 * static_cast<std::uint32_t>(i)] = 0;
  for (int bit = 0; bit < 32 * words; ++bit) {
    if (!value.test(bit)) continue;
    const auto [address, in_word] = place_of(bit);
    out[address] |= 1u << in_word;
  }
  return out;
}

const EfuseLayout& efuse_layout(std::string_view family) {
  static const std::vector<EfuseLayout> layouts = make_layouts();
  const std::string_view name = family == "KAV110" ? "KAV100" : family;
  for (const EfuseLayout& layout : layouts) {
    if (layout.family == name) return layout;
  }
  throw std::invalid_argument("no eFuse layout for family " + std::string(family));
}

EfuseComposite compose_efuse(const std::vector<std::uint32_t>& words, bool first_word_lowest) {
  EfuseComposite value;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (first_word_lowest) {
      value |= EfuseComposite(words[i]) << (32 * i);
    } else {
      value = value << 32 | EfuseComposite(words[i]);
    }
  }
  return value;
}

std::uint32_t get_field(const EfuseComposite& value, const EfuseField& field) {
  std::uint32_t out = 0;
  for (std::size_t i = 0; i < field.bits.size(); ++i) {
    if (value.test(static_cast<std::size_t>(field.bits[i]))) out |= 1u << i;
  }
  return out;
}

void set_field(EfuseComposite& value, const EfuseField& field, std::uint32_t field_value) {
  for (std::size_t i = 0; i < field.bits.size(); ++i) {
    value.set(static_cast<std::size_t>(field.bits[i]), (field_value >> i & 1) != 0);
  }
}

}  // namespace chip
