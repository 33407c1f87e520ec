#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "common/slot_log.h"
#include "engine/test_params.h"
#include "serial/serial_port.h"

namespace engine {

// What the plug-in points read of the slot thread when they run.
struct PluginContext {
  common::SlotLog& log;
  const TestParams& params;
  std::string MAC;                    // twelve upper-case hexadecimal digits
  std::string CUSMAC;                 // customer MAC, empty when no step filled it
  std::string po;                     // production order, empty during a test
  std::string pin_str;                // PIN field, empty when no step filled it
  std::string user_fw_ver_str;        // USER_FW_VER_STR of the test flow as it is now
  std::filesystem::path workdir;      // the station's working directory
  serial::SerialPort* ser = nullptr;  // the download port, closed so a plug-in can use it
  const std::atomic<int>& stop_flag;  // non-zero: the operator stopped the slot
};

// The plug-ins before the RAM load and after the GPIO test. Each runs every
// program of its list through the system shell, logs what it prints and
// returns 0 when every program printed its required texts, 1 otherwise (also
// on a time-out, a stop, or a program that cannot be started).
int run_tool_pre_plugin(PluginContext& context);
int run_tool_plugin(PluginContext& context);

}  // namespace engine
