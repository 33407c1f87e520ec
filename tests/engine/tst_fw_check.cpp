/*
 * Checks the firmware check from its parts up to the whole run. The lower tests split target
 * strings and drive engine::uart_send_command over an in-process wire, where the test itself
 * writes what a device would send. The upper tests use FwCheckTest: plug a module, fill the
 * parameters with fresh_params(), then let check() open the download port and run
 * engine::general_test_fwcheck. Results are judged by the return value, the recorded log, the
 * captured prints and the emulated module's history, so the wording and order of log lines matter
 * here.
 */
#include "engine/fw_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/text_util.h"
#include "engine/uart_command.h"
#include "serial/pipe_port.h"
#include "serial/port_factory.h"
#include "support/emulated_fixtures.h"
#include "support/print_capture.h"
#include "support/recording_log.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The runs of asterisks differ in length between the three banners, and kEnd has two blanks before
// END; the log is compared with them character by character.
const std::string kStart = std::string(21, '*') + "RAM MODE FLASH SERIAL PRINT START" + std::string(25, '*');
const std::string kWithCmd = std::string(21, '*') + "RAM MODE WITH CMD FLASH SERIAL PRINT" + std::string(28, '*');
const std::string kEnd = std::string(21, '*') + "RAM MODE FLASH SERIAL PRINT  END" + std::string(28, '*');

// Counts entries equal to the whole text, unlike occurrences(), which looks for a part inside one
// string.
std::size_t count_of(const std::vector<std::string>& entries, const std::string& entry) {
  return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
}

// Steps on by one character after a match, so overlapping matches count too: aa is found twice in
// aaa.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A port on an in-process line whose device end the test plays.
struct WireRig {
  // Declared before port, which is built from it; members are initialised in the order of
  // declaration. The test keeps its own share to write to the line as the device.
  std::shared_ptr<serial::PipeWire> wire = std::make_shared<serial::PipeWire>();
  serial::PipePort port{wire, 115200};
  testsupport::RecordingLog log;
  testsupport::PrintCapture printed;

  WireRig() { port.open(); }
  // Relies on uart_send_command printing one "debug line:" for each read, as the port itself is
  // not asked.
  std::size_t reads() const { return occurrences(printed.text(), "debug line:"); }
};

TEST(TargetPatterns, BracketsAndSeparators) {
  // The last case fixes what happens to surplus brackets: <<a>>;<b>> gives a> and b, so one
  // closing bracket stays with the first pattern.
  const struct {
    const char* target;
    std::vector<std::string> patterns;
  } cases[] = {
      {"<ver_1.0.0>", {"ver_1.0.0"}},
      {"<AT ready>;<ver_1.0.0>", {"AT ready", "ver_1.0.0"}},
      {"ver_1.0.0", {"ver_1.0.0"}},
      {"<<a>>;<b>>", {"a>", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::target_patterns(c.target), c.patterns) << c.target;
}

TEST(UartSendCommand, PatternsAccumulateAcrossReadsAndAreReportedInListOrder) {
  WireRig rig;
  // Ends in the middle of ver_a. The rest comes 700 ms later, so the pattern is found only if the
  // text of both reads is joined before the search. VER_B also shows that case does not matter.
  rig.wire->device_write("boot\r\nVER_B here\r\nver_");
  std::thread late([&] {
    std::this_thread::sleep_for(700ms);
    rig.wire->device_write("a!\r\n");
  });
  const auto [found, text] = engine::uart_send_command(rig.port, "", "<ver_a>;<ver_b>", "5", 0, {}, &rig.log);
  late.join();
  EXPECT_TRUE(found);
  // The whole text is 26 characters, shorter than the 32 kept on either side of a match, so both
  // excerpts reported below are the complete text.
  EXPECT_EQ(text, "boot\r\nVER_B here\r\nver_a!\r\n");
  EXPECT_EQ(rig.reads(), 2u);
  // ver_b was there from the first read, but ver_a comes first in the list
  EXPECT_EQ(rig.log.of_type(common::LogType::report), (std::vector<std::string>{
                                                          "********fw_target->:" + common::fullfil_str("ver_a", 60),
                                                          "match_str->:boot\r\nVER_B here\r\nver_a!\r\n\n",
                                                          "********fw_target->:" + common::fullfil_str("ver_b", 60),
                                                          "match_str->:boot\r\nVER_B here\r\nver_a!\r\n\n",
                                                      }));
}

TEST(UartSendCommand, ExcerptIs32CharactersAroundTheMatch) {
  // Both fillers are longer than 32, so they must be cut: of the 40 h the last 32 stay
  // (substr(8)), of the 50 t the first 32. The cases with a ten-digit head or no tail must keep
  // what there is.
  const std::string head(40, 'h');
  const std::string tail(50, 't');
  const struct {
    std::string sent;
    std::string excerpt;
  } cases[] = {
      {head + "MARK" + tail, head.substr(8) + "MARK" + tail.substr(0, 32)},
      {"0123456789MARK" + tail, "0123456789MARK" + tail.substr(0, 32)},
      {head + "MARK", head.substr(8) + "MARK"},
  };
  for (const auto& c : cases) {
    WireRig rig;
    rig.wire->device_write(c.sent);
    EXPECT_TRUE(engine::uart_send_command(rig.port, "", "mark", "1", 0, {}, &rig.log).first);
    // ASSERT, because the next line reads the second entry: the first report names the target, the
    // second holds the excerpt.
    ASSERT_EQ(rig.log.of_type(common::LogType::report).size(), 2u);
    EXPECT_EQ(rig.log.of_type(common::LogType::report)[1], "match_str->:" + c.excerpt + "\n");
  }
}

TEST(UartSendCommand, SendsTheCommandAtTheGivenRateAndDropsNonAscii) {
  WireRig rig;
  // Plays the device on its own thread, since uart_send_command blocks this one while it waits for
  // the answer.
  std::thread device([&] {
    std::string heard;
    int rate = 0;
    while (heard.find("\r\n") == std::string::npos) {
      auto event = rig.wire->next_event(2s);
      // No event for 2 s ends the loop, so a command that never arrives fails the test below
      // instead of hanging the join.
      if (!event) break;
      // The rate change arrives as an event of its own on the wire, which lets the device end see
      // the rate the command was sent at.
      if (event->kind == serial::PipeWire::Event::Kind::baudrate) rate = event->baudrate;
      if (event->kind == serial::PipeWire::Event::Kind::data) heard += event->data;
    }
    // The caller passes AT+GMR alone; the line end is added on sending.
    EXPECT_EQ(heard, "AT+GMR\r\n");
    EXPECT_EQ(rate, 74880);
    // Two literals on purpose: a hex escape takes in each hex digit that follows, so \xff directly
    // before b1 would be read as one longer escape.
    rig.wire->device_write(
        "1.0.\xe9\xff"
        "b1.0\r\nOK\r\n");
  });
  const auto [found, text] = engine::uart_send_command(rig.port, "AT+GMR", "1.0.b1.0", "2", 0, 74880);
  device.join();
  EXPECT_TRUE(found);
  // With the two non-ASCII bytes dropped, 1.0. and b1.0 close up, and only then does the target
  // 1.0.b1.0 match.
  EXPECT_EQ(text, "1.0.b1.0\r\nOK\r\n");
  EXPECT_EQ(rig.port.baudrate(), 74880);
  EXPECT_NE(rig.printed.text().find("set new baud: 74880\n"), std::string::npos);
}

TEST(UartSendCommand, TimeoutZeroGivesUpAfterTheFirstRead) {
  // Once with silence and once with one of the two patterns present: a partial find is still no
  // success, and it does not earn another read.
  for (const char* sent : {"", "ver_a only"}) {
    WireRig rig;
    rig.wire->device_write(sent);
    const auto [found, text] = engine::uart_send_command(rig.port, "", "<ver_a>;<ver_b>", "0", 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(text, sent);
    EXPECT_EQ(rig.reads(), 1u) << sent;
  }
}

TEST(UartSendCommand, ListensUntilTheTimeoutWithoutData) {
  WireRig rig;
  const auto start = Clock::now();
  EXPECT_FALSE(engine::uart_send_command(rig.port, "", "never", "1", 0).first);
  // empty rounds of 0.5 s read and 0.2 s pause until a whole second has passed
  EXPECT_GE(Clock::now() - start, 1s);
  // The first round ends at about 0.7 s, under the limit of 1 s, and the second at about 1.4 s,
  // which is past it.
  EXPECT_EQ(rig.reads(), 2u);
}

TEST(UartSendCommand, ReadErrorsCountAsSilence) {
  WireRig rig;
  std::thread closer([&] {
    // Closes the port while the first read is still waiting, so that read and the later ones meet
    // a port that is no longer open.
    std::this_thread::sleep_for(100ms);
    rig.port.close();
  });
  const auto [found, text] = engine::uart_send_command(rig.port, "", "never", "1", 0);
  closer.join();
  EXPECT_FALSE(found);
  EXPECT_EQ(text, "");
  // More than one read shows that the error did not end the listening early. The count is left
  // open, as a failing read may return sooner than a silent one.
  EXPECT_GE(rig.reads(), 2u);
}

TEST(UartSendCommand, TimeoutMustBeAWholeNumber) {
  // A fraction and an empty text are refused like a word; nothing is rounded or taken as 0.
  for (const char* timeout : {"x", "1.5", ""}) {
    WireRig rig;
    EXPECT_THROW(engine::uart_send_command(rig.port, "", "a", timeout, 0), std::invalid_argument) << timeout;
  }
  WireRig rig;
  rig.wire->device_write("a");
  // Blanks around the number are accepted, as in " 2 ".
  EXPECT_TRUE(engine::uart_send_command(rig.port, "", "a", " 2 ", 0).first);
}

// The firmware check against the emulator's firmware, with the slot's
// download port open as the slot leaves it.
class FwCheckTest : public testrig::EmulatedModuleTest {
 protected:
  // Parameters for the plugged module's two lines, at 115200 both.
  engine::TestParams& fresh_params() {
    // Clears what an earlier case set, such as the command group. The reference returned lets a
    // test set its first field in the same statement.
    params_ = {};
    params_.COMPORT = line().port();
    params_.BAUDRATE = 115200;
    params_.fw_check_port = line().port2();
    params_.fw_check_baud = 115200;
    return params_;
  }
  // Runs the check on params_ as they stand, so they must be filled first. The context gets a bare
  // pointer; download_ keeps the port alive for expect_lines_free() to look at afterwards.
  int check() {
    download_ = serial::open_port(line().port(), 115200);
    engine::FwCheckContext ctx{log, params_, download_.get()};
    return engine::general_test_fwcheck(ctx);
  }
  // The module notes each firmware start in its history, so this tells how many times the check
  // reset it.
  std::size_t boots() { return count_of(module().history(), "boot firmware"); }
  // Both lines can be opened again: the check left neither open.
  void expect_lines_free() {
    // The check must close the very port object it was handed, not just its own.
    EXPECT_FALSE(download_->is_open());
    EXPECT_NO_THROW(serial::open_port(line().port(), 115200));
    EXPECT_NO_THROW(serial::open_port(line().port2(), 115200));
  }

  engine::TestParams params_;
  std::unique_ptr<serial::SerialPort> download_;
  testsupport::PrintCapture printed;
};

TEST_F(FwCheckTest, BootPrintWithOneAndTwoPatterns) {
  const struct {
    const char* target;
    int result;
  } cases[] = {
      {"<ver_1.0.0>", 0},
      {"<AT ready>;<ver_1.0.0>", 0},
      {"<AT ready>;<ver_2.0.0>", 1},
  };
  for (const auto& c : cases) {
    auto spec = module_for("KAV200-L7");
    // Upper case here and lower case in the targets: the match ignores case in the full check too.
    spec.firmware.version = "VER_1.0.0";
    plug(spec);
    fresh_params().fw_check_target = c.target;
    params_.fw_check_timeout = 1;
    EXPECT_EQ(check(), c.result) << c.target;
    // Two patterns are looked for in the same boot print, without a second reset.
    EXPECT_EQ(boots(), 1u);
    const std::string boot_text = "KAV firmware boot\r\nfirmware version: VER_1.0.0\r\nAT ready\r\n";
    // Each recorded line starts with its kind: 3 for log text, 1 for parameters, ui for what the
    // operator is shown.
    const std::vector<std::string> head{
        "3 start firmware check",
        "1 firmware check port is " + line().port2(),
        "1 firmware check baudrate is 115200",
        "3 fw check with no cmd",
    };
    EXPECT_TRUE(std::equal(head.begin(), head.end(), log.lines.begin())) << c.target;
    const std::vector<std::string> tail{"3 " + kStart, "3 " + boot_text, "3 " + kEnd,
                                        c.result == 0 ? "ui FIRMWARE CHECK OK" : "ui FIRMWARE CHECK ERROR"};
    // Compared from the end backwards, so the report lines in between, whose number depends on the
    // case, do not shift the comparison.
    EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), log.lines.rbegin())) << c.target;
    // Two reports for each pattern found: 2 for one pattern and 4 for two. In the failing case
    // only AT ready is found, which leaves 2.
    EXPECT_EQ(log.of_type(common::LogType::report).size(),
              c.result == 0 ? 2 * engine::target_patterns(c.target).size() : 2u);
    expect_lines_free();
  }
  // The capture runs across the whole loop, so it holds both the good and the failed outcomes.
  const std::string out = printed.text();
  EXPECT_NE(out.find("=======================\nRUN FIRMWARE\n=======================\n"), std::string::npos);
  EXPECT_NE(out.find("check module boot info\nTarget check str is <AT ready>;<ver_2.0.0>\n"), std::string::npos);
  EXPECT_NE(out.find("firmware check ok\n"), std::string::npos);
  EXPECT_NE(out.find("firmware check error\n"), std::string::npos);
}

TEST_F(FwCheckTest, CommandModeResetsForEachCommandAndStopsAtTheFirstFailure) {
  // A command entry is command, target and timeout, split by commas. The second case fails at its
  // first entry, so AT is never sent and the module boots once, not twice.
  const struct {
    std::vector<std::string> commands;
    int result;
    std::size_t boots;
    std::vector<std::string> sent;
  } cases[] = {
      {{"AT+GMR,ver_1.0.0,2", "AT,OK,2"}, 0, 2, {"firmware command AT+GMR", "firmware command AT"}},
      {{"AT+GMR,ver_9.9.9,1", "AT,OK,2"}, 1, 1, {"firmware command AT+GMR"}},
  };
  for (const auto& c : cases) {
    plug(module_for("KAV200-L7"));
    // In command mode the patterns come from the group; this target is no text that the firmware
    // would print.
    fresh_params().fw_check_target = "<kavcmd_en>";
    params_.fw_cmdEn = 1;
    params_.fw_check_cmd_group = c.commands;
    EXPECT_EQ(check(), c.result);
    EXPECT_EQ(boots(), c.boots);
    std::vector<std::string> sent;
    // The history also holds other entries, such as the boots, so only those of received commands
    // are kept, in order.
    for (const std::string& entry : module().history()) {
      if (entry.rfind("firmware command ", 0) == 0) sent.push_back(entry);
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(count_of(log.lines, "3 fw check with cmden=1"), c.boots);
    EXPECT_EQ(count_of(log.lines, "3 " + kWithCmd), c.boots);
    // The log names the command that failed, and holds no such line when the group passes.
    EXPECT_EQ(log.has(common::LogType::log, "AT+GMR cmd check firmware error"), c.result == 1);
    // One verdict for the whole group, not one for each command.
    EXPECT_EQ(log.ui(), std::vector<std::string>{c.result == 0 ? "FIRMWARE CHECK OK" : "FIRMWARE CHECK ERROR"});
    expect_lines_free();
  }
}

TEST_F(FwCheckTest, Port2EqualToPort1ListensOnTheDownloadPortAtRate2) {
  auto spec = module_for("KAV200-L7");
  // The firmware talks on the download line only, at 74880. check() opens that line at 115200, so
  // the boot print is found only if the check listens there at the second rate.
  spec.firmware.on_port1 = true;
  spec.firmware.on_port2 = false;
  spec.firmware.baud = 74880;
  plug(spec);
  fresh_params().fw_check_port = line().port();
  params_.fw_check_baud = 74880;
  params_.fw_check_target = "<AT ready>;<ver_1.0.0>";
  params_.fw_check_timeout = 2;
  EXPECT_EQ(check(), 0);
  EXPECT_TRUE(log.has(common::LogType::param, "firmware check port is " + line().port()));
  EXPECT_EQ(log.ui(), std::vector<std::string>{"FIRMWARE CHECK OK"});
  expect_lines_free();
}

TEST_F(FwCheckTest, DelayIsInTenthsOfASecondAndBootOutputDuringItCounts) {
  auto spec = module_for("KAV200-L7");
  // boots after PORT2 is open, well within the wait
  spec.firmware.boot_delay = 500ms;
  plug(spec);
  fresh_params().fw_check_target = "<ver_1.0.0>";
  // 20 tenths are the 2 s that the elapsed time and the printed delay are checked against.
  params_.fw_check_delay = 20;
  // Leaves a single read after the delay. The boot print comes at about 0.5 s, so it is found only
  // if what arrived during the wait was kept.
  params_.fw_check_timeout = 0;
  const auto start = Clock::now();
  EXPECT_EQ(check(), 0);
  EXPECT_GE(Clock::now() - start, 2s);
  EXPECT_NE(printed.text().find("delaytime->: 2\n"), std::string::npos);
}

TEST_F(FwCheckTest, TimeoutZeroFailsAfterOneRead) {
  plug(module_for("KAV200-L7"));
  fresh_params().fw_check_target = "<ver_2.0.0>";
  params_.fw_check_timeout = 0;
  EXPECT_EQ(check(), 1);
  EXPECT_EQ(occurrences(printed.text(), "debug line:"), 1u);
  // The text received is logged for a failed check as well, so the log shows what the firmware
  // said instead.
  EXPECT_TRUE(log.has(common::LogType::log, "KAV firmware boot\r\nfirmware version: ver_1.0.0\r\nAT ready\r\n"));
  EXPECT_EQ(log.ui(), std::vector<std::string>{"FIRMWARE CHECK ERROR"});
}

TEST_F(FwCheckTest, PortErrorsAndBadTimeoutsGiveFwComFailWithBothLinesClosed) {
  // An empty field leaves that setting as fresh_params() made it, so each case breaks one thing
  // only.
  const struct {
    const char* name;
    std::string port1;
    std::string port2;
    std::string command;
    std::string error_start;
  } cases[] = {
      {"port1", "pipe://no-such-line", "", "", "could not open port pipe://no-such-line"},
      {"port2", "", "pipe://no-such-line", "", "could not open port pipe://no-such-line"},
      {"timeout", "", "", "AT,OK,x", "timeout is not a whole number: x"},
  };
  for (const auto& c : cases) {
    plug(module_for("KAV200-L7"));
    fresh_params();
    if (!c.port2.empty()) params_.fw_check_port = c.port2;
    params_.fw_check_target = "<ver_1.0.0>";
    if (!c.command.empty()) {
      params_.fw_cmdEn = 1;
      params_.fw_check_cmd_group = {c.command};
    }
    // Opened on the real line before COMPORT is changed: the port handed over is good, and the
    // first case fails on the name in the parameters.
    download_ = serial::open_port(line().port(), 115200);
    if (!c.port1.empty()) params_.COMPORT = c.port1;
    engine::FwCheckContext ctx{log, params_, download_.get()};
    EXPECT_EQ(engine::general_test_fwcheck(ctx), 1) << c.name;
    // A bad timeout gives the same operator text as a port that cannot be opened; the exception
    // does not leave the check.
    EXPECT_EQ(log.ui(), std::vector<std::string>{"FW COM FAIL"}) << c.name;
    const auto logged = log.of_type(common::LogType::log);
    // Only the start of the message is compared, since the rest of it is not fixed by this test.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& text) {
      return text.rfind(c.error_start, 0) == 0;
    })) << c.name;
    expect_lines_free();
  }
}

}  // namespace
