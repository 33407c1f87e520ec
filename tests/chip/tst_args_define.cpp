/*
 * Pins the part table, the separate part list and the case-insensitive part lookup against data
 * written out here. The first test walks the table by index beside a literal copy and asks the
 * lookup for each part as written and in mixed case. The other tests count the parts by family,
 * try lookups that must find nothing, and compare the list with the table as sets before checking
 * a few list positions. A new part therefore needs an entry in the literal copy and a new family
 * count.
 */
#include "chip/args_define.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using chip::chip_family_of;

// Lowers the characters at even indexes only, so KAV105-B becomes kAv105-B. The letter after the
// dash is at index 7 and keeps its case; Lookups covers lower-case suffixes.
std::string mixed_case(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); i += 2) out[i] = static_cast<char>(std::tolower(out[i]));
  return out;
}

// Every part with its family, in table order; found in any letter case.
TEST(PartTable, EveryPartInOrderInMixedCase) {
  const std::pair<const char*, const char*> expected[] = {
      {"KAV100-A", "KAV100"},      {"KAV105-A", "KAV100"},      {"KAV105-B", "KAV100"},
      {"KAV110", "KAV110"},        {"KAV200-A", "KAV200"},      {"KAV200-B", "KAV200"},
      {"KAV200-C", "KAV200"},      {"KAV200-D", "KAV200"},      {"KAV200-E", "KAV200"},
      {"KAV200-F", "KAV200"},      {"KAV200-G", "KAV200"},      {"KAV200-H", "KAV200"},
      {"KAV200-J", "KAV200"},      {"KAV200-K", "KAV200"},      {"KAV310-A", "KAV200-L5"},
      {"KAV310-B", "KAV200-L5"},   {"KAV310-C", "KAV200-L5"},   {"KAV310-D", "KAV200-L5"},
      {"KAV310-E", "KAV200-L5"},   {"KAV200-L7", "KAV200-L7"},  {"KAV200-L7A", "KAV200-L7"},
      {"KAV200-L7B", "KAV200-L7"}, {"KAV200-L7C", "KAV200-L7"}, {"KAV200-L7D", "KAV200-L7"},
      {"KAV320-A", "KAV200-L7"},   {"KAV320-B", "KAV200-L7"},   {"KAV330-A", "KAV200-L7"},
      {"KAV200-M1", "KAV200-M1"},  {"KAV200-M1A", "KAV200-M1"}, {"KAV200-M1B", "KAV200-M1"},
      {"KAV200-M1C", "KAV200-M1"}, {"KAV200-M1D", "KAV200-M1"}, {"KAV200-M4", "KAV200-M4"},
      {"KAV200-M4A", "KAV200-M4"}, {"KAV200-M4B", "KAV200-M4"}, {"KAV200-M4C", "KAV200-M4"},
      {"KAV200-M4D", "KAV200-M4"}, {"KAV200-M4E", "KAV200-M4"}, {"KAV200-M4F", "KAV200-M4"},
      {"KAV200-M4G", "KAV200-M4"}, {"KAV200-L8", "KAV200-L8"},  {"KAV200-L8A", "KAV200-L8"},
      {"KAV200-T9A", "KAV200-T9"}, {"KAV200-T9B", "KAV200-T9"}, {"KAV200-T9C", "KAV200-T9"}};
  // Ends the test on a size mismatch, because the loop indexes the table up to the size of the
  // literal copy.
  ASSERT_EQ(chip::CHIP_TYPE_DEFS.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& [part, family] = expected[i];
    EXPECT_EQ(chip::CHIP_TYPE_DEFS[i].part, part);
    EXPECT_EQ(chip::CHIP_TYPE_DEFS[i].family, family);
    EXPECT_EQ(chip_family_of(part), std::string(family)) << part;
    EXPECT_EQ(chip_family_of(mixed_case(part)), std::string(family)) << part;
  }
}

TEST(PartTable, FamiliesAndTheirSizes) {
  std::map<std::string, int> count;
  for (const auto& def : chip::CHIP_TYPE_DEFS) ++count[std::string(def.family)];
  const std::map<std::string, int> expected = {{"KAV100", 3},    {"KAV110", 1},    {"KAV200", 10},
                                               {"KAV200-L5", 5}, {"KAV200-L7", 8}, {"KAV200-M1", 5},
                                               {"KAV200-M4", 8}, {"KAV200-L8", 2}, {"KAV200-T9", 3}};
  EXPECT_EQ(count, expected);
  for (const auto& family : chip::CHIP_FAMILIES) EXPECT_TRUE(expected.count(std::string(family)));
}

TEST(PartTable, Lookups) {
  EXPECT_EQ(chip_family_of("kav320-a"), "KAV200-L7");
  EXPECT_EQ(chip_family_of("KAV105-b"), "KAV100");
  EXPECT_EQ(chip_family_of("kav310-e"), "KAV200-L5");
  EXPECT_EQ(chip_family_of("Kav110"), "KAV110");
  EXPECT_EQ(chip_family_of("KAV200-T9"), std::nullopt);  // a family that is no part
  // The whole string has to match: one trailing space turns a known part into an unknown one.
  EXPECT_EQ(chip_family_of("KAV200-L7A "), std::nullopt);
  EXPECT_EQ(chip_family_of(""), std::nullopt);
}

TEST(ChipTypeList, SameEntriesAsThePartTableInItsOwnOrder) {
  std::set<std::string_view> listed(chip::CHIP_TYPE_LIST.begin(), chip::CHIP_TYPE_LIST.end());
  std::set<std::string_view> parts;
  for (const auto& def : chip::CHIP_TYPE_DEFS) parts.insert(def.part);
  // A set drops duplicates, so equal sizes prove that the list names no part twice.
  EXPECT_EQ(listed.size(), chip::CHIP_TYPE_LIST.size());
  EXPECT_EQ(listed, parts);
  EXPECT_EQ(chip::CHIP_TYPE_LIST.front(), "KAV100-A");
  // The two orders differ here: the part table has KAV200-C at index 6 and KAV200-E at index 8.
  EXPECT_EQ(chip::CHIP_TYPE_LIST[6], "KAV200-D");
  EXPECT_EQ(chip::CHIP_TYPE_LIST[8], "KAV200-C");
  EXPECT_EQ(chip::CHIP_TYPE_LIST[24], "KAV200-L8");
  EXPECT_EQ(chip::CHIP_TYPE_LIST.back(), "KAV200-T9C");
}

}  // namespace
