/*
 * Sets up one module's state and looks up the entries that may change while the station runs. The
 * constructor keeps references to the slot thread's parameters and sources; live() reads those
 * sources at the moment of use.
 */
#include "engine/module_test_p.h"

#include "common/config_file_handle.h"
#include "engine/file_name_part.h"

namespace engine {

namespace {

// Every entry but GPIO_TEST_VAL gets the firmware key, so a new test-flow entry needs a case here.
const char* flow_key(LiveEntry entry) {
  return entry == LiveEntry::GPIO_TEST_VAL ? "GPIO_TEST_VAL" : "USER_FW_VER_STR";
}

}  // namespace

ModuleTest::ModuleTest(common::SlotLog& log, const rf::ThresholdDict& thresholds, const rf::FamilyRf& family,
                       int slot_num, const TestParams& params, const SharedSettings& dutconfig,
                       const SharedTestFlow& testflow)
    : rf_context(log, thresholds), params_(params), dutconfig_(dutconfig), testflow_(testflow) {
  rf_context.slot_num = slot_num;
  // Retries count up from the slot number, not from zero.
  rf_context.RETRY = rf_context.slot_num;
  rf_context.family = family;
}

std::string ModuleTest::live(LiveEntry entry) {
  if (entry == LiveEntry::batch_sid) {
    if (!batch_sid_) {
      const auto config = dutconfig_.get();
      const std::string* value = common::find_setting(*config, "common_conf", "batch_sid");
      // a value read in since the start that cannot name a file keeps the one checked then
      batch_sid_ = value && !file_name_part_fault(*value) ? *value : params_.batch_sid;
    }
    return *batch_sid_;
  }
  const std::string key = flow_key(entry);
  const auto testflow = testflow_.get();
  nlohmann::ordered_json& used = record.record().test_flow;
  const TestFlowValue* value = testflow->find(key);
  if (!value) {
    // An entry since removed leaves the record too, and the test gets an empty text.
    used.erase(key);
    return {};
  }
  used[key] = testflow_value_json(*value);
  return testflow_value_text(*value);
}

}  // namespace engine
