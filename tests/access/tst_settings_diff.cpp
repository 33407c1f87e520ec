/*
 * Compares pairs of settings and checks the list of changes between them, including its order. A
 * table runs variations of one base through settings_diff, and a last check starts from empty
 * settings.
 */
#include <gtest/gtest.h>

#include "access/settings_diff.h"

namespace {

using access_control::SettingChange;
using common::Settings;

// A change names its key as section.key, followed by the value before and the value after.
TEST(SettingsDiff, NamesEachAddedRemovedAndChangedKeyWithItsValues) {
  // Two sections, so that a whole section can vanish while the other stays.
  const Settings base = {{"common_conf", {{"dut_num", "1"}, {"auto_start", "0"}}}, {"KAV100", {{"baud", "115200"}}}};
  const struct {
    const char* name;
    Settings after;
    // nullopt means the key is absent on that side; an empty string means it is there without
    // text.
    std::vector<SettingChange> expected;
  } cases[] = {
      {"same", base, {}},
      {"changed",
       {{"common_conf", {{"dut_num", "1"}, {"auto_start", "1"}}}, {"KAV100", {{"baud", "115200"}}}},
       {{"common_conf.auto_start", "0", "1"}}},
      {"key added",
       {{"common_conf", {{"dut_num", "1"}, {"auto_start", "0"}, {"fac_sid", "L3"}}}, {"KAV100", {{"baud", "115200"}}}},
       {{"common_conf.fac_sid", std::nullopt, "L3"}}},
      {"key removed",
       {{"common_conf", {{"auto_start", "0"}}}, {"KAV100", {{"baud", "115200"}}}},
       {{"common_conf.dut_num", "1", std::nullopt}}},
      {"section removed",
       {{"common_conf", {{"dut_num", "1"}, {"auto_start", "0"}}}},
       {{"KAV100.baud", "115200", std::nullopt}}},
      {"section added",
       {{"common_conf", {{"dut_num", "1"}, {"auto_start", "0"}}},
        {"KAV100", {{"baud", "115200"}}},
        {"KAV200", {{"baud", "921600"}}}},
       {{"KAV200.baud", std::nullopt, "921600"}}},
      // values as they are: blanks and case are changes too, an empty value is a value
      {"values kept as they are",
       {{"common_conf", {{"dut_num", "1 "}, {"auto_start", ""}}}, {"KAV100", {{"baud", "115200"}}}},
       {{"common_conf.dut_num", "1", "1 "}, {"common_conf.auto_start", "0", ""}}},
      {"several, before's order then after's",
       {{"KAV100", {{"baud", "921600"}}}, {"common_conf", {{"fac_sid", "L3"}, {"dut_num", "2"}}}},
       {{"common_conf.dut_num", "1", "2"},
        {"common_conf.auto_start", "0", std::nullopt},
        {"KAV100.baud", "115200", "921600"},
        {"common_conf.fac_sid", std::nullopt, "L3"}}},
  };
  for (const auto& c : cases) {
    // Vectors compare in order: keys of the base come first in its order, then added ones, so
    // fac_sid is last in the final case although it leads its section there.
    EXPECT_EQ(access_control::settings_diff(base, c.after), c.expected) << c.name;
  }
  // With nothing before, each key counts as added.
  EXPECT_EQ(access_control::settings_diff({}, {{"a", {{"k", "v"}}}}),
            (std::vector<SettingChange>{{"a.k", std::nullopt, "v"}}));
}

}  // namespace
