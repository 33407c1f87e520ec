#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/ordered_map.h"
#include "common/slot_log.h"
#include "engine/test_error.h"
#include "engine/testflow.h"

namespace engine {

// A slot thread cannot be built from these settings: what() is the fixed
// text the run loop knows, reason() the setting at fault, for the operator.
class ParamError : public TestError {
 public:
  ParamError(const std::string& what, std::string reason) : TestError(what), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// The run-time parameters a slot thread reads once, when it is built, from
// the merged configuration and the test-flow dictionary.
struct TestParams {
  std::string slot_num;  // "1" to "4"; picks the section DUTn
  std::string COMPORT;   // download port (PORT1)
  int BAUDRATE = 0;
  std::string sub_chip_type;  // part number, upper case
  std::string chip_type;      // its chip family
  std::string matterbatchid;
  std::string batch_sid;
  std::string po;
  int autostartEn = 0;
  std::string fw_check_port;  // PORT2: firmware check and plug-ins
  int fw_check_baud = 0;
  int fw_check_delay = 0;    // tenths of a second
  int fw_check_timeout = 0;  // seconds
  int fw_check_enable = 0;
  std::string fw_check_target;  // expected texts, or the command-mode marker
  std::string fw_check_cmd;
  std::vector<std::string> fw_check_cmd_group;  // "cmd,rsp,tmo" each
  int fw_cmdEn = 0;
  std::string flash_target_id;
  int plugin_enable = 0;
  std::string plugin_paths;
  std::string plugin_params;
  std::string plugin_targets;
  int plugin_pre_enable = 0;
  std::string plugin_pre_paths;
  std::string plugin_pre_params;
  std::string plugin_pre_targets;
  int plugin_timeout = 300;  // seconds one plug-in may run before it is ended
  int max_attempts = 0;      // tests a module may have; 0 for no limit
  int load_ram_baud = 0;
  int en_tx_test = 0;
  int en_rx_test = 0;
  int en_analog_test = 0;
  int en_gpio_test = 0;
  int en_flash_id_check = 0;
};

// Reads every parameter. A missing or unreadable setting or item of the main
// block, or a batch_sid that cannot be part of a file name, prints its reason,
// writes the log line "read param error" and throws
// ParamError("dutconfig or testflow error"); missing pre-plugin items leave
// the pre-plugins off; a missing family setting or test switch throws as found.
TestParams set_params(const common::Settings& dutconfig, const TestFlowDict& testflow, common::SlotLog& log);

// Parses `fw_check_cmd` into `fw_check_cmd_group` and sets `fw_cmdEn`; a
// malformed list throws ParamError("fw param error"), firmware check on or off.
void fw_check_param_init(TestParams& params, common::SlotLog& log);

}  // namespace engine
