/*
 * Holds the emulator's table of chip families against the station's, name for name, so a family
 * known to one side alone fails here, and checks the baud rates and pin count that a ModuleSpec
 * derives from its family and crystal.
 */
#include "modsim/family_model.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "chip/families.h"
#include "modsim/module_spec.h"

namespace {

TEST(FamilyModel, CoversExactlyTheStationsFamilies) {
  std::set<std::string> station, emulator;
  for (const chip::FamilyDef& row : chip::families()) station.emplace(row.name);
  for (const modsim::FamilyModel& model : modsim::kFamilyModels) emulator.emplace(model.family);
  EXPECT_EQ(station, emulator);
  EXPECT_THROW(modsim::family_model("KAV999"), std::invalid_argument);
}

TEST(FamilyModel, ModuleRatesFollowTheCrystal) {
  modsim::ModuleSpec spec;
  // The KAV200-L5 pair differs in crystal alone: the banner stays at 74880 while the command rate
  // goes from 74880 to 115200.
  const struct {
    const char* family;
    int crystal_mhz;
    int banner, command, pins;
  } cases[] = {
      {"KAV100", 26, 74880, 115200, 17},     {"KAV200-L5", 26, 74880, 74880, 32}, {"KAV200-L5", 40, 74880, 115200, 32},
      {"KAV200-M4", 26, 115200, 115200, 64}, {"KAV200", 40, 115200, 115200, 48},
  };
  for (const auto& c : cases) {
    spec.family = c.family;
    spec.crystal_mhz = c.crystal_mhz;
    EXPECT_EQ(spec.native_baud(), c.banner) << c.family;
    EXPECT_EQ(spec.command_baud(), c.command) << c.family << " " << c.crystal_mhz;
    EXPECT_EQ(spec.pin_count(), c.pins) << c.family;
  }
}

}  // namespace
