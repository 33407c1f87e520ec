/*
 * Checks the lookup from a part name to its chip family and the lists it rests on. The lookup
 * ignores letter case but wants the exact part name, and gives nullopt for anything else. Family
 * sizes and some list positions are pinned by value, so a change to the tables has to be made here
 * too.
 */
#include "chip/args_define.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using chip::chip_family_of;

// Lowers the characters at even positions: "KAV110" becomes "kAv110". Digits and hyphens stay as
// they are.
std::string mixed_case(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); i += 2) out[i] = static_cast<char>(std::tolower(out[i]));
  return out;
}

TEST(PartTable, EveryPartInMixedCase) {
  for (const auto& def : chip::CHIP_TYPE_DEFS) {
    EXPECT_EQ(chip_family_of(mixed_case(def.part)), std::string(def.family)) << def.part;
    EXPECT_EQ(chip_family_of(def.part), std::string(def.family)) << def.part;
  }
}

TEST(PartTable, FamiliesAndTheirSizes) {
  std::map<std::string, int> count;
  for (const auto& def : chip::CHIP_TYPE_DEFS) ++count[std::string(def.family)];
  const std::map<std::string, int> expected = {{"KAV100", 3},    {"KAV110", 1},    {"KAV200", 10},
                                               {"KAV200-L5", 5}, {"KAV200-L7", 8}, {"KAV200-M1", 5},
                                               {"KAV200-M4", 8}, {"KAV200-L8", 2}, {"KAV200-T9", 3}};
  EXPECT_EQ(count, expected);
  // Catches a family listed without any part, which the count above cannot see.
  for (const auto& family : chip::CHIP_FAMILIES) EXPECT_TRUE(expected.count(std::string(family)));
}

TEST(PartTable, Lookups) {
  EXPECT_EQ(chip_family_of("kav320-a"), "KAV200-L7");
  EXPECT_EQ(chip_family_of("KAV105-b"), "KAV100");
  EXPECT_EQ(chip_family_of("kav310-e"), "KAV200-L5");
  EXPECT_EQ(chip_family_of("Kav110"), "KAV110");
  EXPECT_EQ(chip_family_of("KAV200-T9"), std::nullopt);  // a family that is no part
  EXPECT_EQ(chip_family_of("KAV200-L7A "), std::nullopt);
  EXPECT_EQ(chip_family_of(""), std::nullopt);
}

TEST(ChipTypeList, SameEntriesAsThePartTableInItsOwnOrder) {
  std::set<std::string_view> listed(chip::CHIP_TYPE_LIST.begin(), chip::CHIP_TYPE_LIST.end());
  std::set<std::string_view> parts;
  for (const auto& def : chip::CHIP_TYPE_DEFS) parts.insert(def.part);
  // A set drops repeats, so the sizes are compared first; a part listed twice would pass the next
  // check.
  EXPECT_EQ(listed.size(), chip::CHIP_TYPE_LIST.size());
  EXPECT_EQ(listed, parts);
  EXPECT_EQ(chip::CHIP_TYPE_LIST.front(), "KAV100-A");
  // KAV200-D stands before KAV200-C, so the list must not be sorted.
  EXPECT_EQ(chip::CHIP_TYPE_LIST[6], "KAV200-D");
  EXPECT_EQ(chip::CHIP_TYPE_LIST[8], "KAV200-C");
  EXPECT_EQ(chip::CHIP_TYPE_LIST[24], "KAV200-L8");
  EXPECT_EQ(chip::CHIP_TYPE_LIST.back(), "KAV200-T9C");
}

}  // namespace
