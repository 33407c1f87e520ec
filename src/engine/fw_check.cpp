/*
 * Checks that the module boots its flash firmware, by resetting it over one serial port and
 * searching what it prints on the same or another port. The entry point frees the slot's own
 * connection, then runs either one listening pass or one pass for each listed command, and each
 * pass opens and closes its ports afresh. Inside, 1 means found and 0 not found; the entry point
 * turns that round into 0 for pass and 1 for fail, and makes an exception a failure too.
 */
#include "engine/fw_check.h"

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>

#include "common/console_print.h"
#include "common/text_util.h"
#include "engine/uart_command.h"
#include "serial/port_factory.h"
#include "serial/serial_opt.h"

namespace engine {

namespace {

const std::string kBanner(23, '=');
const std::string kPrintStart = std::string(21, '*') + "RAM MODE FLASH SERIAL PRINT START" + std::string(25, '*');
const std::string kPrintWithCmd = std::string(21, '*') + "RAM MODE WITH CMD FLASH SERIAL PRINT" + std::string(28, '*');
const std::string kPrintEnd = std::string(21, '*') + "RAM MODE FLASH SERIAL PRINT  END" + std::string(28, '*');

// One command of the list: "cmd,rsp,tmo".
struct FwCommand {
  std::string cmd;
  std::string rsp;
  std::string tmo;
};

// "AT,OK,5" gives cmd "AT", rsp "OK" and tmo "5". A comma inside the command or the answer makes a
// fourth field and throws.
FwCommand split_command(const std::string& entry) {
  const auto fields = common::split(entry, ',');
  if (fields.size() != 3) throw std::invalid_argument("fw check cmd is not cmd,rsp,tmo: " + entry);
  return {fields[0], fields[1], fields[2]};
}

int check_firmware(FwCheckContext& ctx) {
  const TestParams& p = ctx.params;
  // The setting counts tenths of a second: 15 gives 1.5 s.
  const double delaytime = p.fw_check_delay * 0.1;
  if (p.fw_cmdEn == 0) {
    ctx.log.l_print(common::LogType::log, "fw check with no cmd");
    return fw_reboot_log_check(p.COMPORT, p.BAUDRATE, 0, "", p.fw_check_target, delaytime,
                               std::to_string(p.fw_check_timeout), p.fw_check_port, p.fw_check_baud, &ctx.log);
  }
  // Stays 0 for an empty command list, so enabling commands without listing one fails the check.
  int result = 0;
  for (const std::string& entry : p.fw_check_cmd_group) {
    const FwCommand command = split_command(entry);
    ctx.log.l_print(common::LogType::log, "fw check with cmden=1");
    // Every pass resets the module again before its command is sent.
    result = fw_reboot_log_check(p.COMPORT, p.BAUDRATE, 1, command.cmd, command.rsp, delaytime, command.tmo,
                                 p.fw_check_port, p.fw_check_baud, &ctx.log);
    if (result == 0) {
      ctx.log.l_print(common::LogType::log, command.cmd + " cmd check firmware error");
      break;
    }
  }
  return result;
}

}  // namespace

int general_test_fwcheck(FwCheckContext& ctx) {
  return general_test_fwcheck_ram(ctx);
}

int general_test_fwcheck_ram(FwCheckContext& ctx) {
  ctx.log.l_print(common::LogType::log, "start firmware check");
  ctx.log.l_print(common::LogType::param,
                  common::format_text("firmware check port is %s", ctx.params.fw_check_port.c_str()));
  ctx.log.l_print(common::LogType::param,
                  common::format_text("firmware check baudrate is %d", ctx.params.fw_check_baud));
  // The check may open the same port by name, so the slot's connection has to let go of it first.
  if (ctx.ser != nullptr && ctx.ser->is_open()) ctx.ser->close();

  int result = 0;
  try {
    result = check_firmware(ctx);
  } catch (const std::exception& error) {
    // A port that will not open, a malformed entry and a bad timeout all end here; the log gets
    // the reason, the pane a fixed text.
    ctx.log.l_print(common::LogType::log, error.what());
    ctx.log.ui_print("FW COM FAIL");
    return 1;
  }
  if (result == 1) {
    ctx.log.ui_print("FIRMWARE CHECK OK");
    return 0;
  }
  ctx.log.ui_print("FIRMWARE CHECK ERROR");
  return 1;
}

int fw_reboot_log_check(const std::string& port, int baud, int cmdEn, const std::string& cmd,
                        const std::string& targetStr, double delaytime, const std::string& timeout,
                        const std::string& fw_print_port, int fw_baud, common::SlotLog* win) {
  // declared in this order so that an error closes PORT2 before PORT1
  std::unique_ptr<serial::SerialPort> port1 = serial::open_port(port, baud);
  std::unique_ptr<serial::SerialPort> port2;
  common::try_print(kBanner);
  common::try_print("RUN FIRMWARE");
  common::try_print(kBanner);

  port1->set_baudrate(fw_baud);
  // Emptied before the reset, so that output from before it cannot pass for boot text.
  port1->reset_input_buffer();
  port1->reset_output_buffer();
  serial::kav_set_reboot(*port1, "run");
  const bool same_port = fw_print_port == port;
  // at RATE1 until listening starts, as PORT1 was opened
  if (!same_port) port2 = serial::open_port(fw_print_port, baud);

  common::try_print(common::format_text("delaytime->: %g", delaytime));
  std::this_thread::sleep_for(std::chrono::duration<double>(delaytime));
  common::try_print("check module boot info");
  common::try_print(common::format_text("Target check str is %s", targetStr.c_str()));

  // With equal names the one connection serves for both reset and listening, since PORT1 is still
  // open here.
  serial::SerialPort& listening = same_port ? *port1 : *port2;
  const auto [found, text] = uart_send_command(listening, cmdEn != 0 ? cmd : "", targetStr, timeout, 0, fw_baud, win);
  if (win != nullptr) win->l_print(common::LogType::log, cmdEn != 0 ? kPrintWithCmd : kPrintStart);
  if (win != nullptr && !text.empty()) win->l_print(common::LogType::log, text);
  common::try_print(found ? "firmware check ok" : "firmware check error");

  if (port2) port2->close();
  port1->close();
  if (win != nullptr) win->l_print(common::LogType::log, kPrintEnd);
  return found ? 1 : 0;
}

}  // namespace engine
