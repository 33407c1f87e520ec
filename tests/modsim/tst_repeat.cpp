// A repeated queue: the modules come round again, their places and the MACs
// that follow them counting on, for a soak that must not run out of modules.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "modsim/scenario.h"
#include "support/emulated_fixtures.h"

namespace {

using namespace std::chrono_literals;
using Repeat = testrig::ImageRunningTest;

TEST(RepeatKey, FixtureDefaultAndSlotOwn) {
  const auto scenario = modsim::parse_scenario(R"({"repeat": true, "slots": [
      {"slot": 1, "modules": [{"family": "KAV200"}]},
      {"slot": 2, "repeat": false, "modules": [{"family": "KAV200"}]}]})",
                                               "s.json");
  EXPECT_TRUE(scenario.slots[0].second.repeat);
  EXPECT_FALSE(scenario.slots[1].second.repeat);
  EXPECT_FALSE(modsim::parse_scenario(R"({"slots": [{"slot": 1, "modules": []}]})", "s.json").slots[0].second.repeat);
  try {
    modsim::parse_scenario(R"({"slots": [{"slot": 1, "repeat": 1, "modules": []}]})", "s.json");
    FAIL() << "a number taken for repeat";
  } catch (const common::FileError& error) {
    EXPECT_NE(std::string(error.what()).find("key 'slots[0].repeat': must be true or false"), std::string::npos)
        << error.what();
  }
}

// Places 1 to 4 of a queue of two: the default MAC follows the place, a
// module's own MAC stays its own.
TEST_F(Repeat, QueueComesRoundWithThePlacesCountingOn) {
  const auto scenario = modsim::parse_scenario(R"({"insert_pause_ms": 50, "slots": [{"slot": 3, "repeat": true,
      "modules": [{"family": "KAV200"}, {"family": "KAV200", "mac": "24:0A:C4:00:0B:0B"}]}]})",
                                               "s.json");
  modsim::EmulatedSlot& slot = plug(scenario.slots[0].second).module();
  const std::array<std::uint8_t, 6> own{0x24, 0x0A, 0xC4, 0x00, 0x0B, 0x0B};
  for (int place = 1; place <= 4; ++place) {
    SCOPED_TRACE("place " + std::to_string(place));
    ASSERT_TRUE(slot.wait_for("module " + std::to_string(place) + " in", 2s));
    ASSERT_TRUE(sync());
    const std::array<std::uint8_t, 6> mac = rom().read_mac();
    if (place % 2 == 0) {
      EXPECT_EQ(mac, own);
    } else {
      EXPECT_EQ(mac, (std::array<std::uint8_t, 6>{0x24, 0x0A, 0xC4, 0x03, 0x00, static_cast<std::uint8_t>(place)}));
    }
    EXPECT_NE(reset_and_listen(115200).find("KAV ROM"), std::string::npos);
    EXPECT_NE(reset_and_listen(115200).find("KAV ROM"), std::string::npos);
    EXPECT_EQ(reset_and_listen(115200), "");
    ASSERT_TRUE(slot.wait_for("module " + std::to_string(place) + " out", 100ms));
  }
}

// A MAC set in code over the scenario's default stays as it is set.
TEST_F(Repeat, MacSetOverTheDefaultStays) {
  auto scenario = modsim::parse_scenario(
      R"({"insert_pause_ms": 50, "slots": [{"slot": 1, "repeat": true, "modules": [{"family": "KAV200"}]}]})",
      "s.json");
  modsim::SlotSpec spec = scenario.slots[0].second;
  spec.modules[0].mac = {0x24, 0x0A, 0xC4, 0x01, 0x02, 0x03};
  plug(spec);
  ASSERT_TRUE(sync());
  EXPECT_EQ(rom().read_mac(), spec.modules[0].mac);
}

// Without repeat the queue ends: after its last module the slot stays empty.
TEST_F(Repeat, WithoutItTheSlotStaysEmpty) {
  const auto scenario = modsim::parse_scenario(
      R"({"insert_pause_ms": 50, "slots": [{"slot": 1, "modules": [{"family": "KAV200"}]}]})", "s.json");
  modsim::EmulatedSlot& slot = plug(scenario.slots[0].second).module();
  ASSERT_TRUE(sync());
  for (int reset = 0; reset < 3; ++reset) reset_and_listen(115200);
  ASSERT_TRUE(slot.wait_for("module 1 out", 100ms));
  EXPECT_FALSE(slot.wait_for("module 2 in", 500ms));
  EXPECT_FALSE(sync());
}

}  // namespace
