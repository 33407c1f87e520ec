// The retest limit's step in a slot: asked only when there is a limit, and
// a count that does not come refuses the module as the limit does.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "common/text_util.h"
#include "modsim/scenario.h"
#include "results/test_record.h"
#include "slot_rig.h"
#include "support/emulated_line.h"
#include "support/station_workdir.h"

namespace {

TEST(RetestStep, AskedOnlyUnderALimitAndRefusingWithoutACount) {
  const struct {
    const char* what;
    const char* max_attempts;  // none: the setting absent
    std::optional<int> count;
    bool asked;
    const char* state;
    const char* pane;  // a line the pane shows, or none
  } cases[] = {
      {"no setting, however often tested", nullptr, 50, false, "[state]pass", nullptr},
      {"no limit", "0", 50, false, "[state]pass", nullptr},
      {"below the limit", "3", 2, true, "[state]pass", nullptr},
      {"no count", "3", std::nullopt, true, "[state]fail",
       "RETEST LIMIT NOT CHECKED: the module's tests could not be counted, max_attempts 3"},
  };
  for (const auto& c : cases) {
    testrig::EmulatedLine line(modsim::SlotSpec{{modsim::default_module("KAV200", "", 1, 1)}});
    testrig::StationWorkdir workdir(line.part());
    workdir.slot(1, {line.port()});
    if (c.max_attempts) workdir.common("max_attempts", c.max_attempts);
    workdir.write();
    std::mutex rfmutex;
    slotrig::Slot slot(workdir, 1, rfmutex);
    std::atomic<bool> asked{false};
    slot.window.on_attempts([&](const results::TestRecord& record) {
      asked = true;
      EXPECT_TRUE(record.mac) << c.what << ": asked before the MAC was read";
      return c.count;
    });
    ASSERT_TRUE(slot.run()) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
    EXPECT_EQ(slot.window.count(c.state), 1u) << c.what << "\n" << slot.window.text();
    if (c.pane) EXPECT_EQ(slot.window.count(c.pane), 1u) << c.what << "\n" << slot.window.text();
    EXPECT_EQ(common::contains(slot.window.text(), "uart download ok"), std::string(c.state) == "[state]pass")
        << c.what << ": a refused module was loaded\n"
        << slot.window.text();
  }
}

}  // namespace
