#pragma once

#include <string>

#include "common/slot_log.h"
#include "engine/test_params.h"
#include "serial/serial_port.h"

namespace engine {

// What the firmware check reads of its slot.
struct FwCheckContext {
  common::SlotLog& log;
  const TestParams& params;
  // The slot's download port, closed before the check opens its own
  // connections; null when the slot has none.
  serial::SerialPort* ser = nullptr;
};

// The firmware check: resets the module into its flash firmware and listens
// for its boot texts, or sends it each command of the list and waits for the
// answer. 0 pass, 1 fail; the verdict goes to the pane.
int general_test_fwcheck(FwCheckContext& ctx);
int general_test_fwcheck_ram(FwCheckContext& ctx);

// Resets the module over PORT1 into its firmware, waits `delaytime` seconds
// and listens on PORT2 (on PORT1 when both names are equal) at `fw_baud`;
// with cmdEn 1 it first sends `cmd`. 1 when every pattern of `targetStr`
// arrived, 0 otherwise; throws when a port cannot be opened or `timeout` is
// no whole number. Both connections are closed however it ends.
int fw_reboot_log_check(const std::string& port, int baud, int cmdEn, const std::string& cmd,
                        const std::string& targetStr, double delaytime, const std::string& timeout,
                        const std::string& fw_print_port, int fw_baud, common::SlotLog* win);

}  // namespace engine
