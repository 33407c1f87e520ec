// The eFuse check of every part of every table, read from emulated modules.
#include <gtest/gtest.h>

#include "chip/args_define.h"
#include "chip/efuse_parts.h"
#include "emulated_rig.h"

namespace {

using chiptest::Rig;

// The values a module of `part` carries: the first of each field's set.
std::map<std::string, std::uint32_t> values_of(const chip::EfusePart& part) {
  std::map<std::string, std::uint32_t> values;
  for (const auto& [field, allowed] : part.fields) values[field] = allowed.front();
  return values;
}

bool fits(const chip::EfusePart& entry, const std::map<std::string, std::uint32_t>& values) {
  for (const auto& [field, allowed] : entry.fields) {
    if (std::find(allowed.begin(), allowed.end(), values.at(field)) == allowed.end()) return false;
  }
  return true;
}

class EfuseEveryPart : public testing::TestWithParam<std::string> {};

// For each part of the family: a module of that part, checked as every part
// the family knows. A check passes when the configured part's entry fits the
// module; a failing one suggests the first entry of the table that fits.
TEST_P(EfuseEveryPart, PassFailAndSuggestion) {
  const std::string family = GetParam();
  const auto& table = chip::efuse_part_table(family);
  std::vector<std::string> parts;
  for (const auto& def : chip::CHIP_TYPE_DEFS) {
    if (def.family == family) parts.emplace_back(def.part);
  }
  ASSERT_FALSE(parts.empty());
  const bool table_checked = family != "KAV100" && family != "KAV110" && !table.empty();
  for (const std::string& module_part : parts) {
    SCOPED_TRACE("module " + module_part);
    Rig rig(chiptest::module_for(family, module_part));
    ASSERT_TRUE(rig.connect());
    const auto module_entry =
        std::find_if(table.begin(), table.end(), [&](const chip::EfusePart& p) { return p.part == module_part; });
    for (const std::string& configured : parts) {
      SCOPED_TRACE("configured " + configured);
      rig.dl->sub_chip = configured;
      rig.log.lines.clear();
      testing::internal::CaptureStdout();
      const bool passed = rig.dl->efuse_check();
      const std::string out = testing::internal::GetCapturedStdout();
      if (!table_checked) {
        // KAV100: the flash codes of KAV105-A and -B; KAV110, L8 and T9: no fields
        const bool codes_differ = family == "KAV100" && configured.rfind("KAV105", 0) == 0 && configured != module_part;
        const bool kav100_a_on_kav105 = family == "KAV100" && module_part == "KAV100-A" && configured != module_part;
        EXPECT_EQ(passed, !codes_differ && !kav100_a_on_kav105);
        EXPECT_TRUE(rig.log.lines.empty());
        continue;
      }
      const auto configured_entry =
          std::find_if(table.begin(), table.end(), [&](const chip::EfusePart& p) { return p.part == configured; });
      ASSERT_NE(configured_entry, table.end());
      const auto values = values_of(*module_entry);
      const bool expected = fits(*configured_entry, values);
      EXPECT_EQ(passed, expected);
      if (expected) {
        EXPECT_TRUE(rig.log.lines.empty());
        continue;
      }
      const auto first_fit =
          std::find_if(table.begin(), table.end(), [&](const chip::EfusePart& p) { return fits(p, values); });
      ASSERT_NE(first_fit, table.end());
      EXPECT_EQ(rig.log.lines, std::vector<std::string>{"ui tips: chip is " + first_fit->part});
      EXPECT_NE(out.find("chip subtype check error\n"), std::string::npos) << out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, EfuseEveryPart,
                         testing::Values("KAV100", "KAV110", "KAV200", "KAV200-M1", "KAV200-L7", "KAV200-L5",
                                         "KAV200-M4", "KAV200-L8", "KAV200-T9"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& ch : name) ch = ch == '-' ? '_' : ch;
                           return name;
                         });

}  // namespace
