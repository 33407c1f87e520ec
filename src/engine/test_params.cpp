#include "engine/test_params.h"

#include "common/config_file_handle.h"

#include <climits>
#include <stdexcept>
#include <variant>

#include "chip/args_define.h"
#include "common/console_print.h"
#include "common/numbers.h"
#include "common/text_util.h"
#include "engine/file_name_part.h"
#include "engine/retest_limit.h"

namespace engine {

namespace {

using common::setting;

int whole(const std::string& text, const std::string& what) {
  const auto value = common::parse_whole(text);
  if (!value || *value < INT_MIN || *value > INT_MAX) {
    throw std::invalid_argument(what + ": '" + text + "' is not an integer");
  }
  return static_cast<int>(*value);
}

// Rates are read here too, not through chip::parse_baud: the downloader and
// the port refuse a rate of 0 or below where they use one (chip::require_baud),
// so a slot whose PORT2 is not used still starts with an unset rate there.
int setting_integer(const common::Settings& config, const std::string& section, const std::string& key) {
  return whole(setting(config, section, key), key + " in section [" + section + "]");
}

const TestFlowValue& flow_item(const TestFlowDict& testflow, const std::string& key) {
  const TestFlowValue* value = testflow.find(key);
  if (!value) throw std::out_of_range("no test-flow item " + key);
  return *value;
}

// A check state is taken as it is; a value text must read as a whole number.
int flow_integer(const TestFlowDict& testflow, const std::string& key) {
  const TestFlowValue& value = flow_item(testflow, key);
  if (const int* state = std::get_if<int>(&value)) return *state;
  return whole(std::get<std::string>(value), "test-flow item " + key);
}

// An item without a value child holds its check state; its text is then the
// state's digits.
std::string flow_text(const TestFlowDict& testflow, const std::string& key) {
  return testflow_value_text(flow_item(testflow, key));
}

// Partly checked counts as on.
int switched_on(const TestFlowDict& testflow, const std::string& key) {
  return flow_integer(testflow, key) > 0 ? 1 : 0;
}

// Our own bound on a plug-in's run, as a plug-in that never ends would hold
// its slot for good; absent, it is kDefaultPluginTimeout.
int plugin_timeout(const common::Settings& config) {
  constexpr int kDefaultPluginTimeout = 300;
  const std::string* value = config.find("common_conf")->find("plugin_timeout");
  if (!value) return kDefaultPluginTimeout;
  const int seconds = whole(*value, "plugin_timeout in section [common_conf]");
  if (seconds < 1) {
    throw std::invalid_argument("plugin_timeout in section [common_conf]: '" + *value + "' is below 1 second");
  }
  return seconds;
}

void read_main_block(TestParams& p, const common::Settings& dutconfig, const TestFlowDict& testflow) {
  p.slot_num = setting(dutconfig, "common_conf", "dut_num");
  const std::string dut_section = "DUT" + p.slot_num;
  p.COMPORT = setting(dutconfig, dut_section, "port1");
  p.BAUDRATE = setting_integer(dutconfig, dut_section, "rate1");
  p.sub_chip_type = common::to_upper(setting(dutconfig, "chip_conf", "chip_type"));
  const auto family = chip::chip_family_of(p.sub_chip_type);
  if (!family) throw std::out_of_range("chip type " + p.sub_chip_type + " is not in the part table");
  p.chip_type = *family;
  p.matterbatchid = setting(dutconfig, "common_conf", "matterbatchid");
  p.batch_sid = setting(dutconfig, "common_conf", "batch_sid");
  require_file_name_part(p.batch_sid, "common_conf", "batch_sid");
  p.po = setting(dutconfig, "common_conf", "po_no");
  p.autostartEn = setting_integer(dutconfig, "common_conf", "auto_start");
  p.flash_target_id = flow_text(testflow, "FLASH_ID_VAL");
  p.fw_check_port = setting(dutconfig, dut_section, "port2");
  p.fw_check_baud = setting_integer(dutconfig, dut_section, "rate2");
  p.fw_check_delay = flow_integer(testflow, "USER_FW_VER_DELAY(s)");
  p.fw_check_timeout = flow_integer(testflow, "USER_FW_VER_TIMEOUT(s)");
  p.fw_check_enable = flow_integer(testflow, "USER_FW_CHECK");
  p.fw_check_target = flow_text(testflow, "USER_FW_VER_STR");
  p.fw_check_cmd = flow_text(testflow, "USER_TEST_CMD<cmd,rsp,tmo>");
  p.plugin_enable = flow_integer(testflow, "PLUGIN_ENABLE");
  p.plugin_paths = flow_text(testflow, "PLUGIN_PATHS");
  p.plugin_params = flow_text(testflow, "PLUGIN_PARAMS");
  p.plugin_targets = flow_text(testflow, "PLUGIN_TARGETS");
  p.plugin_timeout = plugin_timeout(dutconfig);
  p.max_attempts = max_attempts(dutconfig);
}

// The pre-plugin items come only from a test-flow file that carries them, so
// one of them missing switches the pre-plugins off rather than failing.
void read_pre_plugins(TestParams& p, const TestFlowDict& testflow) {
  TestParams read;
  try {
    read.plugin_pre_enable = flow_integer(testflow, "PLUGIN_PRE_ENABLE");
    read.plugin_pre_paths = flow_text(testflow, "PLUGIN_PRE_PATHS");
    read.plugin_pre_params = flow_text(testflow, "PLUGIN_PRE_PARAMS");
    read.plugin_pre_targets = flow_text(testflow, "PLUGIN_PRE_TARGETS");
  } catch (const std::exception&) {
    read = TestParams();
  }
  p.plugin_pre_enable = read.plugin_pre_enable;
  p.plugin_pre_paths = read.plugin_pre_paths;
  p.plugin_pre_params = read.plugin_pre_params;
  p.plugin_pre_targets = read.plugin_pre_targets;
}

}  // namespace

TestParams set_params(const common::Settings& dutconfig, const TestFlowDict& testflow, common::SlotLog& log) {
  TestParams params;
  try {
    read_main_block(params, dutconfig, testflow);
  } catch (const std::exception& error) {
    common::try_print(error.what());
    log.l_print(common::LogType::log, "read param error");
    throw ParamError("dutconfig or testflow error", error.what());
  }
  read_pre_plugins(params, testflow);
  params.load_ram_baud = setting_integer(dutconfig, params.chip_type, "load_ram_baud");
  fw_check_param_init(params, log);
  params.en_tx_test = switched_on(testflow, "TX");
  params.en_rx_test = switched_on(testflow, "RX");
  params.en_analog_test = switched_on(testflow, "ANALOG");
  params.en_gpio_test = switched_on(testflow, "GPIO_TEST");
  params.en_flash_id_check = switched_on(testflow, "FLASH_ID_CHECK");
  return params;
}

// Entries are written <cmd,"rsp",tmo>;<cmd,"rsp",tmo>: the brackets and the
// separator become ";;;" and the quotes empty fields, so an entry splits at
// "," into cmd, "", rsp, "", tmo.
void fw_check_param_init(TestParams& params, common::SlotLog& log) {
  params.fw_check_cmd_group.clear();
  const std::string list = common::replace_all(common::replace_all(params.fw_check_cmd, "<", ";"), ">", ";");
  for (const std::string& piece : common::split(common::strip(list, ";"), std::string_view(";;;"))) {
    const std::vector<std::string> fields = common::split(common::replace_all(piece, "\"", ","), ',');
    if (fields.size() < 5) {
      log.l_print(common::LogType::log, "read fw check cmd and fw target str error,if fw no need cmd write,ignore it");
      throw ParamError("fw param error",
                       "test-flow item USER_TEST_CMD<cmd,rsp,tmo>: entry '" + piece + "' is not cmd,\"rsp\",tmo");
    }
    params.fw_check_cmd_group.push_back(fields[0] + "," + fields[2] + "," + fields[4]);
  }
  params.fw_cmdEn = common::contains(common::to_lower(params.fw_check_target), "kavcmd_en") ? 1 : 0;
}

}  // namespace engine
