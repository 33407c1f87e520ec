// The live entries of one module's test: read where they stand now, and
// what the record keeps of them.
#include "engine/module_test_p.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/recording_log.h"

namespace {

using engine::LiveEntry;

// One module's test of slot 2 over maps that a test replaces as the window would.
class LiveEntries : public testing::Test {
 protected:
  // The batch sid goes into both `params` and `dutconfig` as B01, so a test that changes only
  // `dutconfig` can tell the two apart. The record starts with the same flow as `testflow`, so any
  // later difference in it comes from a read through `live`.
  LiveEntries() {
    params.slot_num = "2";
    params.batch_sid = "B01";
    common::Settings config;
    config["common_conf"].set("batch_sid", "B01");
    dutconfig.replace(config);
    engine::TestFlowDict flow;
    flow.set("GPIO_TEST", 2);
    flow.set("GPIO_TEST_VAL", std::string("<GPIO5,GPIO12,1>"));
    flow.set("USER_FW_VER_STR", std::string("v1"));
    testflow.replace(flow);
    results::TestRecord known;
    known.test_flow = engine::testflow_json(flow);
    test.record.start(std::move(known));
  }
  // Copies the current map, changes one key and swaps the whole map in, so the other entries keep
  // their values.
  void apply(const std::string& key, engine::TestFlowValue value) {
    engine::TestFlowDict next = *testflow.get();
    next.set(key, std::move(value));
    testflow.replace(std::move(next));
  }
  void apply_batch_sid(const std::string& value) {
    common::Settings next = *dutconfig.get();
    next["common_conf"].set("batch_sid", value);
    dutconfig.replace(std::move(next));
  }
  const nlohmann::ordered_json& recorded() { return test.record.record().test_flow; }

  testsupport::RecordingLog log;
  rf::ThresholdDict thresholds;
  engine::TestParams params;
  engine::SharedSettings dutconfig;
  engine::SharedTestFlow testflow;
  // Declared last because members are built in declaration order: the log, thresholds and shared
  // maps it is given must exist before it and outlive it.
  engine::ModuleTest test{log, thresholds, rf::FamilyRf{}, 2, params, dutconfig, testflow};
};

TEST_F(LiveEntries, StartsAsTheSlotsFirstAttempt) {
  EXPECT_EQ(test.rf_context.slot_num, 2);
  EXPECT_EQ(test.rf_context.RETRY, 2);
  EXPECT_EQ(test.MAC, "000000000000");
  EXPECT_EQ(test.flash_dev_id, -1);
  EXPECT_TRUE(test.IMGPATH.empty());
  EXPECT_EQ(test.rf_pass, 0);
  EXPECT_FALSE(test.verdict_given);
}

TEST_F(LiveEntries, FlowEntryIsReadAsItStandsNowAndRecordedAsRead) {
  EXPECT_EQ(test.live(LiveEntry::GPIO_TEST_VAL), "<GPIO5,GPIO12,1>");
  apply("GPIO_TEST_VAL", std::string("<GPIO13,GPIO4,0>"));
  apply("USER_FW_VER_STR", 7);
  EXPECT_EQ(test.live(LiveEntry::GPIO_TEST_VAL), "<GPIO13,GPIO4,0>");
  // The number 7 is read as the text "7", yet the record below keeps it as a number.
  EXPECT_EQ(test.live(LiveEntry::USER_FW_VER_STR), "7");
  EXPECT_EQ(recorded().dump(), R"({"GPIO_TEST":2,"GPIO_TEST_VAL":"<GPIO13,GPIO4,0>","USER_FW_VER_STR":7})")
      << "in place, a check state as a number";
}

// The new map drops both string entries, but only USER_FW_VER_STR is read afterwards. The read is
// what takes an entry out of the record, so GPIO_TEST_VAL stays there.
TEST_F(LiveEntries, FlowEntryGoneIsEmptyAndLeavesTheRecord) {
  engine::TestFlowDict without;
  without.set("GPIO_TEST", 2);
  testflow.replace(without);
  EXPECT_EQ(test.live(LiveEntry::USER_FW_VER_STR), "");
  EXPECT_FALSE(recorded().contains("USER_FW_VER_STR"));
  EXPECT_TRUE(recorded().contains("GPIO_TEST_VAL")) << "an entry the test did not read stays";
}

// The first read fixes the value: B02 replaces the initial B01, then the change to B03 comes too
// late for this module.
TEST_F(LiveEntries, BatchSidIsReadOnceForTheModuleAndStaysOutOfTheFlow) {
  apply_batch_sid("B02");
  EXPECT_EQ(test.live(LiveEntry::batch_sid), "B02");
  apply_batch_sid("B03");
  EXPECT_EQ(test.live(LiveEntry::batch_sid), "B02");
  EXPECT_FALSE(recorded().contains("batch_sid"));
}

// The first read meets a value with a path separator, so B01 from the fixture is returned instead.
TEST_F(LiveEntries, BatchSidThatCannotNameAFileKeepsTheOneCheckedAtTheStart) {
  apply_batch_sid("../B02");
  EXPECT_EQ(test.live(LiveEntry::batch_sid), "B01");
}

}  // namespace
