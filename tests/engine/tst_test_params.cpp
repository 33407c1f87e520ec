/*
 * Checks how engine::set_params turns the merged settings and the test-flow dictionary into the
 * TestParams of one slot. ParamsRig holds a complete set of valid inputs; a test changes entries,
 * calls read() and compares fields, or looks at the exception, the printed text and the log
 * together. Three kinds of failure are kept apart: the main block gives a ParamError with a
 * printed reason and a log line, a malformed command list gives a ParamError with a log line only,
 * and the family rate and the test switches give other exceptions with neither. Unusable
 * pre-plugin items are no failure and just reset their four fields.
 */
#include "engine/test_params.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/test_error.h"
#include "support/print_capture.h"
#include "support/recording_log.h"

namespace {

using engine::TestError;
using engine::TestFlowDict;
using engine::TestParams;

// Log text for a failure in the main block. It is the same for every cause, so the cause itself is
// found only in the printed line and in ParamError::reason(). The expected log lines have "3 " in
// front of it.
const char* const kReadParamError = "read param error";
// Log text for a command list that cannot be parsed; it is expected even when the firmware check
// is switched off.
const char* const kFwParamLog = "read fw check cmd and fw target str error,if fw no need cmd write,ignore it";

// The merged configuration of a station with two slots wired, the
// dictionary of the built-in test flow, and what set_params printed and logged.
struct ParamsRig {
  // dut_num picks the [DUTn] section: with 2, port1 and rate1 give COM4 and 1500000, while port2
  // and rate2 give the firmware check's COM14 and 115200. No port name occurs twice, so a read
  // from the wrong section shows. plugin_timeout is left out so that its default can be tested.
  common::Settings config{
      {"common_conf",
       {{"fac_sid", "F01"},
        {"dut_num", "2"},
        {"matterbatchid", "MB-0042"},
        {"batch_sid", "B17"},
        {"po_no", "PO-8812"},
        {"auto_start", "1"}}},
      {"chip_conf", {{"chip_type", "KAV200-L7A"}}},
      {"DUT1", {{"port1", "COM3"}, {"rate1", "115200"}, {"port2", "COM13"}, {"rate2", "9600"}}},
      {"DUT2", {{"port1", "COM4"}, {"rate1", "1500000"}, {"port2", "COM14"}, {"rate2", "115200"}}},
      {"DUT3", {{"port1", "COM5"}, {"rate1", "921600"}, {"port2", "COM15"}, {"rate2", "57600"}}},
      {"KAV200-L7", {{"signal_spec_path", "config/l7.xlsx"}, {"load_ram_baud", "800000"}}},
      {"test_status_service", {{"service_enable", "0"}, {"service_ip", "127.0.0.1"}, {"service_port", "9000"}}},
  };
  TestFlowDict flow;
  testsupport::RecordingLog log;

  // Saves a default-constructed tree into flow, so each rig starts with every built-in item and a
  // test only has to name what it changes.
  ParamsRig() { engine::TestFlowTree().save_text(flow); }

  // Passes the inputs as they stand at the time of the call, so a test may change them and read
  // again.
  TestParams read() { return engine::set_params(config, flow, log); }
  // The value is either a check state, given as an int, or a value text, given as a string;
  // set_params accepts both kinds for the same key, as FlowValuesConvertBothWays shows.
  void set_flow(const std::string& key, engine::TestFlowValue value) { flow.set(key, std::move(value)); }
};

TEST(TestParams, BuiltInFlowAndMergedConfigurationGiveEveryField) {
  ParamsRig rig;
  testsupport::PrintCapture printed;
  const TestParams p = rig.read();

  EXPECT_EQ(p.slot_num, "2");
  EXPECT_EQ(p.COMPORT, "COM4");
  EXPECT_EQ(p.BAUDRATE, 1500000);
  // sub_chip_type keeps the full part number, while chip_type is the family it maps to. The family
  // is also the name of the section that load_ram_baud comes from.
  EXPECT_EQ(p.sub_chip_type, "KAV200-L7A");
  EXPECT_EQ(p.chip_type, "KAV200-L7");
  EXPECT_EQ(p.matterbatchid, "MB-0042");
  EXPECT_EQ(p.batch_sid, "B17");
  EXPECT_EQ(p.po, "PO-8812");
  EXPECT_EQ(p.autostartEn, 1);
  EXPECT_EQ(p.fw_check_port, "COM14");
  EXPECT_EQ(p.fw_check_baud, 115200);
  EXPECT_EQ(p.fw_check_delay, 0);
  EXPECT_EQ(p.fw_check_timeout, 3);
  EXPECT_EQ(p.fw_check_enable, 0);
  EXPECT_EQ(p.fw_check_target, "ver_1.0.0");
  // The raw text is kept as it is, and the group beside it holds the parsed form:
  // <AT+GMR,"1.0.b1.0",5> loses its brackets and quotes and becomes AT+GMR,1.0.b1.0,5.
  EXPECT_EQ(p.fw_check_cmd, "<AT+GMR,\"1.0.b1.0\",5>;<AT+CWLAP,\"OK\",5>");
  EXPECT_EQ(p.fw_check_cmd_group, (std::vector<std::string>{"AT+GMR,1.0.b1.0,5", "AT+CWLAP,OK,5"}));
  EXPECT_EQ(p.fw_cmdEn, 0);
  EXPECT_EQ(p.flash_target_id, "<0x4015h>");
  EXPECT_EQ(p.plugin_enable, 0);
  EXPECT_EQ(p.plugin_paths, "./plugin1.exe;./plugin2.exe");
  EXPECT_EQ(p.plugin_params, "{\"port\":\"COM4\"};\"--chip kav200l7\"");
  EXPECT_EQ(p.plugin_targets, "<\"verify ok\">;<\"PASS\">");
  EXPECT_EQ(p.plugin_pre_enable, 0);
  EXPECT_EQ(p.plugin_pre_paths, "");
  EXPECT_EQ(p.plugin_pre_params, "");
  EXPECT_EQ(p.plugin_pre_targets, "");
  EXPECT_EQ(p.plugin_timeout, 300);  // absent from common_conf
  EXPECT_EQ(p.load_ram_baud, 800000);
  EXPECT_EQ(p.en_tx_test, 1);
  EXPECT_EQ(p.en_rx_test, 1);
  EXPECT_EQ(p.en_analog_test, 1);
  EXPECT_EQ(p.en_gpio_test, 0);
  EXPECT_EQ(p.en_flash_id_check, 0);
  // A read without errors is silent, both in print and in the log.
  EXPECT_EQ(printed.text(), "");
  EXPECT_TRUE(rig.log.lines.empty());
}

TEST(TestParams, EachThreadReadsTheSlotTheConsoleWroteLast) {
  ParamsRig rig;
  rig.config["common_conf"].set("dut_num", "1");
  const TestParams first = rig.read();
  // Only dut_num changes between the two reads, so every difference in the results comes from the
  // section it selects.
  rig.config["common_conf"].set("dut_num", "3");
  const TestParams third = rig.read();
  // Checked after the second read on purpose: the first result has to keep slot 1's values
  // although the configuration now points at slot 3.
  EXPECT_EQ(first.COMPORT, "COM3");
  EXPECT_EQ(first.BAUDRATE, 115200);
  EXPECT_EQ(first.fw_check_port, "COM13");
  EXPECT_EQ(first.fw_check_baud, 9600);
  EXPECT_EQ(third.slot_num, "3");
  EXPECT_EQ(third.COMPORT, "COM5");
  EXPECT_EQ(third.BAUDRATE, 921600);
  EXPECT_EQ(third.fw_check_port, "COM15");
  EXPECT_EQ(third.fw_check_baud, 57600);
}

TEST(TestParams, PluginTimeoutComesFromCommonConf) {
  ParamsRig rig;
  // The built-in rig has no such key and gets 300, so 45 can only come from this entry.
  rig.config["common_conf"].set("plugin_timeout", "45");
  EXPECT_EQ(rig.read().plugin_timeout, 45);
}

TEST(TestParams, LowerCasePartNumberIsUpperCasedAndMapped) {
  ParamsRig rig;
  rig.config["chip_conf"].set("chip_type", "kav200-l7a");
  const TestParams p = rig.read();
  EXPECT_EQ(p.sub_chip_type, "KAV200-L7A");
  EXPECT_EQ(p.chip_type, "KAV200-L7");
  // The rate is stored under [KAV200-L7], so finding it shows that the lower-case part number
  // reached the right family section.
  EXPECT_EQ(p.load_ram_baud, 800000);
}

// Integers come from check states as they are and from value texts read as
// whole numbers; texts come from value texts, or a state's digits.
TEST(TestParams, FlowValuesConvertBothWays) {
  struct IntegerCase {
    const char* key;
    engine::TestFlowValue value;
    // A pointer to the member under test, which lets one loop check different fields of
    // TestParams.
    int TestParams::*field;
    int expected;
  };
  // Plain integers pass through unchanged, so USER_FW_CHECK keeps 2 and even -1. The test switches
  // are reduced to 0 or 1: the text "2" for RX is read as 2, is above 0 and gives 1, while -1 for
  // ANALOG gives 0. Blanks around a number do not matter: " 20 " is 20.
  const std::vector<IntegerCase> integers = {
      {"USER_FW_VER_DELAY(s)", std::string("15"), &TestParams::fw_check_delay, 15},  // tenths: 1.5 s
      {"USER_FW_VER_TIMEOUT(s)", std::string(" 20 "), &TestParams::fw_check_timeout, 20},
      {"USER_FW_VER_TIMEOUT(s)", 7, &TestParams::fw_check_timeout, 7},
      {"USER_FW_CHECK", 2, &TestParams::fw_check_enable, 2},
      {"USER_FW_CHECK", std::string("-1"), &TestParams::fw_check_enable, -1},
      {"PLUGIN_ENABLE", 1, &TestParams::plugin_enable, 1},
      // a switch is 1 for any state above 0, partly checked too
      {"TX", 1, &TestParams::en_tx_test, 1},
      {"TX", 0, &TestParams::en_tx_test, 0},
      {"RX", std::string("2"), &TestParams::en_rx_test, 1},
      {"ANALOG", -1, &TestParams::en_analog_test, 0},
      {"GPIO_TEST", 1, &TestParams::en_gpio_test, 1},
      {"FLASH_ID_CHECK", 2, &TestParams::en_flash_id_check, 1},
  };
  for (const IntegerCase& c : integers) {
    ParamsRig rig;
    rig.set_flow(c.key, c.value);
    EXPECT_EQ(rig.read().*c.field, c.expected) << c.key;
  }

  struct TextCase {
    const char* key;
    engine::TestFlowValue value;
    std::string TestParams::*field;
    std::string expected;
  };
  // Texts are not trimmed, unlike the numbers above: " -v " keeps both blanks. A check state
  // becomes its decimal digits, so 2 gives "2".
  const std::vector<TextCase> texts = {
      {"FLASH_ID_VAL", 2, &TestParams::flash_target_id, "2"},
      {"PLUGIN_PATHS", 0, &TestParams::plugin_paths, "0"},
      {"PLUGIN_PARAMS", std::string(" -v "), &TestParams::plugin_params, " -v "},
  };
  for (const TextCase& c : texts) {
    ParamsRig rig;
    rig.set_flow(c.key, c.value);
    EXPECT_EQ(rig.read().*c.field, c.expected) << c.key;
  }
}

TEST(TestParams, MainBlockErrorPrintsItsReasonAndFailsTheThread) {
  struct Case {
    std::function<void(ParamsRig&)> change;
    std::string printed;
  };
  // Each row breaks one input. A number has to be an integer as a whole: '1.5M' is not cut down to
  // 1, nor is an empty text taken as 0. plugin_timeout has a lower limit too, so '0' is refused
  // although it is an integer. Changes to [DUT2] take effect because dut_num is 2.
  const std::vector<Case> cases = {
      {[](ParamsRig& r) { r.config.erase("common_conf"); }, "no section [common_conf] in the configuration"},
      {[](ParamsRig& r) { r.config["common_conf"].erase("dut_num"); }, "no key dut_num in section [common_conf]"},
      {[](ParamsRig& r) { r.config["common_conf"].set("dut_num", "4"); }, "no section [DUT4] in the configuration"},
      {[](ParamsRig& r) { r.config["DUT2"].erase("port1"); }, "no key port1 in section [DUT2]"},
      {[](ParamsRig& r) { r.config["DUT2"].set("rate1", "1.5M"); },
       "rate1 in section [DUT2]: '1.5M' is not an integer"},
      {[](ParamsRig& r) { r.config["chip_conf"].set("chip_type", "KAV999"); },
       "chip type KAV999 is not in the part table"},
      {[](ParamsRig& r) { r.config["common_conf"].erase("po_no"); }, "no key po_no in section [common_conf]"},
      {[](ParamsRig& r) { r.config["common_conf"].set("auto_start", "yes"); },
       "auto_start in section [common_conf]: 'yes' is not an integer"},
      {[](ParamsRig& r) { r.flow.erase("FLASH_ID_VAL"); }, "no test-flow item FLASH_ID_VAL"},
      {[](ParamsRig& r) { r.config["DUT2"].set("rate2", ""); }, "rate2 in section [DUT2]: '' is not an integer"},
      {[](ParamsRig& r) { r.set_flow("USER_FW_VER_DELAY(s)", std::string("1.5")); },
       "test-flow item USER_FW_VER_DELAY(s): '1.5' is not an integer"},
      {[](ParamsRig& r) { r.set_flow("USER_FW_CHECK", std::string("on")); },
       "test-flow item USER_FW_CHECK: 'on' is not an integer"},
      {[](ParamsRig& r) { r.flow.erase("PLUGIN_TARGETS"); }, "no test-flow item PLUGIN_TARGETS"},
      {[](ParamsRig& r) { r.config["common_conf"].set("plugin_timeout", "5m"); },
       "plugin_timeout in section [common_conf]: '5m' is not an integer"},
      {[](ParamsRig& r) { r.config["common_conf"].set("plugin_timeout", "0"); },
       "plugin_timeout in section [common_conf]: '0' is below 1 second"},
  };
  for (const Case& c : cases) {
    // A fresh rig for each row, since the changes erase sections and items that later rows need.
    ParamsRig rig;
    c.change(rig);
    testsupport::PrintCapture printed;
    try {
      rig.read();
      ADD_FAILURE() << "no error for " << c.printed;
    } catch (const engine::ParamError& error) {
      // what() is a fixed text for the whole main block; reason() names the key or item at fault
      // and has to equal the printed line without its line break.
      EXPECT_STREQ(error.what(), "dutconfig or testflow error");
      EXPECT_EQ(error.reason(), c.printed);  // what the slot's pane shows
    }
    EXPECT_EQ(printed.text(), c.printed + "\n");
    EXPECT_EQ(rig.log.lines, std::vector<std::string>{std::string("3 ") + kReadParamError}) << c.printed;
  }
}

// batch_sid names the log folder and files: a value that would lead out of
// the working directory or that a Windows file name cannot hold stops the
// slot, one line naming the key.
TEST(TestParams, BatchSidThatCannotBePartOfAFileNameFailsTheThread) {
  // The order of the checks shows in the expected reasons: "a/../../../x" and "..\x" hold both a
  // separator and "..", and are refused for the separator. The dots are named only where no
  // separator occurs, as in "B..1".
  const char* const separator = "it holds a path separator";
  const char* const dots = "it holds \"..\"";
  const char* const control = "it holds a control character";
  const struct {
    std::string value;
    // Control characters are shown as escapes, so a tab becomes \x09 and a trailing CR LF becomes
    // \x0D\x0A. The message thus stays on one line whatever the value holds.
    std::string shown;  // as the line shows it
    std::string reason;
  } refused[] = {
      {"a/../../../x", "a/../../../x", separator},
      {"..\\x", "..\\x", separator},
      {"..", "..", dots},
      {"B..1", "B..1", dots},
      {"B\t1", "B\\x091", control},
      {"B1\r\n", "B1\\x0D\\x0A", control},
      {"B\x7f", "B\\x7F", control},
      {"C:B1", "C:B1", "it holds :, which a Windows file name cannot hold"},
      {"B<1>", "B<1>", "it holds <, which a Windows file name cannot hold"},
      {"B\"1", "B\"1", "it holds \", which a Windows file name cannot hold"},
      {"B|1", "B|1", "it holds |, which a Windows file name cannot hold"},
      {"B?1", "B?1", "it holds ?, which a Windows file name cannot hold"},
      {"B*", "B*", "it holds *, which a Windows file name cannot hold"},
  };
  for (const auto& c : refused) {
    ParamsRig rig;
    rig.config["common_conf"].set("batch_sid", c.value);
    testsupport::PrintCapture printed;
    // One line serves both checks below: it is the error's reason and, with a line break added,
    // the printed text.
    const std::string line =
        "batch_sid in section [common_conf]: '" + c.shown + "' cannot be part of a file name: " + c.reason;
    try {
      rig.read();
      ADD_FAILURE() << "no error for " << c.shown;
    } catch (const engine::ParamError& error) {
      EXPECT_STREQ(error.what(), "dutconfig or testflow error");
      EXPECT_EQ(error.reason(), line);
    }
    EXPECT_EQ(printed.text(), line + "\n");
    EXPECT_EQ(rig.log.lines, std::vector<std::string>{std::string("3 ") + kReadParamError}) << c.shown;
  }
  // The other side of the rule: an empty batch, blanks, dots that are not doubled, bytes above
  // 0x7F and shell signs all pass, and come back unchanged. The bytes above 0x7F must not be
  // mistaken for control characters.
  for (const std::string accepted : {"B01", "", "B-01_x.y z", "\xe6\x89\xb9\xe6\xac\xa1", "$(id)`id`"}) {
    ParamsRig rig;
    rig.config["common_conf"].set("batch_sid", accepted);
    EXPECT_EQ(rig.read().batch_sid, accepted);
  }
}

TEST(TestParams, PrePluginsNeedAllFourItems) {
  ParamsRig rig;
  // Given as a text here, and still read as the integer 1.
  rig.set_flow("PLUGIN_PRE_ENABLE", std::string("1"));
  rig.set_flow("PLUGIN_PRE_PATHS", std::string("./pre.exe"));
  rig.set_flow("PLUGIN_PRE_PARAMS", std::string("--slot 2"));
  rig.set_flow("PLUGIN_PRE_TARGETS", std::string("<\"ready\">"));
  TestParams p = rig.read();
  EXPECT_EQ(p.plugin_pre_enable, 1);
  EXPECT_EQ(p.plugin_pre_paths, "./pre.exe");
  EXPECT_EQ(p.plugin_pre_params, "--slot 2");
  EXPECT_EQ(p.plugin_pre_targets, "<\"ready\">");

  // one missing or unreadable item resets also those read before it
  for (const auto& change : std::vector<std::function<void(ParamsRig&)>>{
           [](ParamsRig& r) { r.flow.erase("PLUGIN_PRE_TARGETS"); },
           [](ParamsRig& r) { r.set_flow("PLUGIN_PRE_ENABLE", std::string("yes")); },
       }) {
    // Works on a copy, so the second change starts again from the complete rig and not from one
    // that already lacks PLUGIN_PRE_TARGETS.
    ParamsRig broken = rig;
    change(broken);
    testsupport::PrintCapture printed;
    p = broken.read();
    // With only the targets erased, the switch could still be read as 1. It has to be 0 all the
    // same, because the four items count as a set.
    EXPECT_EQ(p.plugin_pre_enable, 0);
    EXPECT_EQ(p.plugin_pre_paths, "");
    EXPECT_EQ(p.plugin_pre_params, "");
    EXPECT_EQ(p.plugin_pre_targets, "");
    // Falling back to the defaults leaves no trace: nothing is printed or logged, and read() does
    // not throw.
    EXPECT_EQ(printed.text(), "");
    EXPECT_TRUE(broken.log.lines.empty());
  }
}

TEST(TestParams, FamilyRateAndSwitchErrorsFailAsRaised) {
  struct Case {
    std::function<void(ParamsRig&)> change;
    std::string message;
  };
  // These values lie outside the main block. The wording is like the one used there, but the error
  // has to arrive as raised, without being turned into a ParamError.
  const std::vector<Case> cases = {
      {[](ParamsRig& r) { r.config.erase("KAV200-L7"); }, "no section [KAV200-L7] in the configuration"},
      {[](ParamsRig& r) { r.config["KAV200-L7"].erase("load_ram_baud"); },
       "no key load_ram_baud in section [KAV200-L7]"},
      {[](ParamsRig& r) { r.config["KAV200-L7"].set("load_ram_baud", "fast"); },
       "load_ram_baud in section [KAV200-L7]: 'fast' is not an integer"},
      {[](ParamsRig& r) { r.flow.erase("TX"); }, "no test-flow item TX"},
      {[](ParamsRig& r) { r.set_flow("FLASH_ID_CHECK", std::string("checked")); },
       "test-flow item FLASH_ID_CHECK: 'checked' is not an integer"},
  };
  for (const Case& c : cases) {
    ParamsRig rig;
    c.change(rig);
    testsupport::PrintCapture printed;
    try {
      rig.read();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const TestError& error) {
      // Handlers are tried in order, so this one has to stand before the general one; a TestError
      // then counts as a failure even if its text is the expected one.
      ADD_FAILURE() << "TestError " << error.what() << " for " << c.message;
    } catch (const std::exception& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    // Neither the printed reason nor the log line of the main block may appear for these errors.
    EXPECT_EQ(printed.text(), "");
    EXPECT_TRUE(rig.log.lines.empty()) << c.message;
  }
}

TEST(TestParams, CommandListParse) {
  struct Case {
    std::string value;
    std::vector<std::string> entries;
  };
  // Entries are separated by semicolons, and each one comes out as command, response and timeout
  // joined by commas. Only the quotes around the response and the angle brackets are removed:
  // <AT,"",1> keeps its empty middle field and gives AT,,1.
  const std::vector<Case> cases = {
      {"<AT+RST,\"ready\",10>", {"AT+RST,ready,10"}},
      {";;<AT,\"OK\",1>;<AT+GMR,\"v2\",3>;", {"AT,OK,1", "AT+GMR,v2,3"}},  // stray separators at the ends
      {"<AT,\"OK\",1,9,9>", {"AT,OK,1"}},                                  // fields after the fifth dropped
      {"<AT,\"\",1>", {"AT,,1"}},                                          // an empty response
      {"< AT , \"OK\" , 1 >", {" AT ,OK, 1 "}},                            // blanks are kept
  };
  for (const Case& c : cases) {
    ParamsRig rig;
    // The part in angle brackets belongs to the item's key and has to be written exactly like
    // this.
    rig.set_flow("USER_TEST_CMD<cmd,rsp,tmo>", c.value);
    EXPECT_EQ(rig.read().fw_check_cmd_group, c.entries) << c.value;
  }
}

TEST(TestParams, MalformedCommandListFailsEvenWithTheCheckOff) {
  // In turn: no entry at all, a response without quotes, a good entry followed by one with only a
  // command, and an entry without a timeout. The third shows that one bad entry fails the whole
  // list, not just itself.
  for (const std::string value : {"", "<AT,OK,5>", "<AT,\"OK\",5>;<AT+GMR>", "<AT,\"OK\">"}) {
    ParamsRig rig;
    // The check is off, yet the list is still parsed, so a malformed text stops the slot in either
    // case.
    rig.set_flow("USER_FW_CHECK", 0);
    rig.set_flow("USER_TEST_CMD<cmd,rsp,tmo>", value);
    testsupport::PrintCapture printed;
    try {
      rig.read();
      ADD_FAILURE() << "no error for '" << value << "'";
    } catch (const engine::ParamError& error) {
      EXPECT_STREQ(error.what(), "fw param error");
      // Only the item's key is looked for, so the rest of the reason may be worded freely.
      EXPECT_NE(error.reason().find("USER_TEST_CMD<cmd,rsp,tmo>"), std::string::npos) << error.reason();
    }
    // Unlike an error in the main block, this one prints nothing; the reason travels in the
    // exception and the log gets its own fixed line.
    EXPECT_EQ(printed.text(), "");
    EXPECT_EQ(rig.log.lines, std::vector<std::string>{std::string("3 ") + kFwParamLog}) << value;
  }
}

TEST(TestParams, CommandModeMarkerIgnoresCase) {
  // The marker counts anywhere in the text and in any case, so "v1.2 KavCmd_En" switches the mode
  // on, while "kavcmd-en", with a hyphen for the underscore, does not.
  for (const auto& [target, mode] : std::vector<std::pair<std::string, int>>{
           {"<KAVCMD_EN>", 1}, {"<kavcmd_en>", 1}, {"v1.2 KavCmd_En", 1}, {"ver_1.0.0", 0}, {"kavcmd-en", 0}}) {
    ParamsRig rig;
    rig.set_flow("USER_FW_VER_STR", target);
    const TestParams p = rig.read();
    EXPECT_EQ(p.fw_cmdEn, mode) << target;
    // Ignoring case applies to the comparison only; the target itself is returned as it was
    // entered.
    EXPECT_EQ(p.fw_check_target, target);
  }
}

}  // namespace
