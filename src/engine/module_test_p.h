#pragma once

#include <optional>
#include <string>

#include "engine/shared_snapshot.h"
#include "engine/test_params.h"
#include "results/record_builder.h"
#include "rf/rf_analog.h"

namespace engine {

// The entries a running test reads where they stand now, not as the slot
// thread was built: an APPLY between two modules reaches the next one.
enum class LiveEntry {
  GPIO_TEST_VAL,    // test flow
  USER_FW_VER_STR,  // test flow
  batch_sid,        // common_conf; one value for the whole module
};

// One module's test: everything the sequence learns and decides about the
// module in the slot. The run loop makes one for every module and drops it
// at the module's end, so nothing carries over to the next.
class ModuleTest {
 public:
  // `params` and the two maps outlive the test: they are the slot thread's.
  ModuleTest(common::SlotLog& log, const rf::ThresholdDict& thresholds, const rf::FamilyRf& family, int slot_num,
             const TestParams& params, const SharedSettings& dutconfig, const SharedTestFlow& testflow);

  // An entry as it stands now. A test-flow entry is read anew each time and
  // written into the record's test_flow, so that the record holds what the
  // test used; batch_sid is read once, on first use, and kept.
  std::string live(LiveEntry entry);

  std::string MAC = "000000000000";
  std::string CUSMAC;
  std::string test_start_timestr;
  std::string efuse_str;
  std::string flash_id_str;
  std::string pin_str;
  std::string po;
  std::string error_msg;
  std::string IMGPATH;
  long long flash_manufacturer_id = -1;
  long long flash_dev_id = -1;
  bool secure_boot = false;
  int retry_skip_item_flag = 0;
  int resflag = 0;
  rf::RfContext rf_context;  // RETRY, the RF rows and the TX and RX results live here
  results::RecordBuilder record;
  int rf_pass = 0;  // the RF pass in progress, 1 or 2
  // Whether the test gave its verdict (STOPTEST ran).
  bool verdict_given = false;
  bool identified = false;  // the frame was told who the module is

 private:
  const TestParams& params_;
  const SharedSettings& dutconfig_;
  const SharedTestFlow& testflow_;
  std::optional<std::string> batch_sid_;
};

}  // namespace engine
