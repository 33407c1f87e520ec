#include "engine/kav_test.h"

#include <gtest/gtest.h>

#include "chip/families.h"
#include "modsim/scenario.h"
#include "slot_rig.h"
#include "support/emulated_line.h"

namespace {

using slotrig::Slot;

class PassingModule : public testing::TestWithParam<std::string> {};

TEST_P(PassingModule, PassesWithItsFilesNamedPass) {
  const std::string family = GetParam();
  const modsim::ModuleSpec module = modsim::default_module(family, "", 1, 1);
  testrig::EmulatedLine line(modsim::SlotSpec{{module}});
  testrig::StationWorkdir workdir(line.part());
  workdir.slot(1, {line.port()});
  // KAV110's self-test ends with "req_suc", which the analog parse does not
  // take as the end of its record: on KAV110 lines the analog test is off.
  if (family == "KAV110") workdir.flow("ANALOG", 0);
  workdir.write();
  std::mutex rfmutex;
  Slot slot(workdir, 1, rfmutex);
  ASSERT_TRUE(slot.run());
  EXPECT_EQ(slot.window.count("[state]pass"), 1u) << slot.window.text();
}

std::vector<std::string> family_names() {
  std::vector<std::string> names;
  for (const chip::FamilyDef& family : chip::families()) names.emplace_back(family.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, PassingModule, testing::ValuesIn(family_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char c : info.param) name += c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
