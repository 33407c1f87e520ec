#pragma once

#include <chrono>
#include <string>

#include "common/slot_log.h"
#include "serial/serial_port.h"

namespace rf {

// What a capture of the RF self-test gave: the RF log text (start flag line
// to end flag line, each line with its own line end; empty when the capture
// failed), the chip version and the chip id.
struct CaptureResult {
  std::string text;
  std::string chip_version;
  std::string chip_id;
};

// What the RF block must know of the chip family; the engine fills it in
// from the family registry.
struct FamilyRf {
  std::string end_flag = "MODULE_TEST END!!!";  // the line that ends the self-test output
  bool strongest_rssi_only = false;             // judge only the strongest figure of an RSSI line
  bool keeps_cut_capture = false;               // a capture ended by silence still counts
};

// Start and end flags of the RF self-test output.
struct RfFlags {
  std::string start;
  std::string end;
};
RfFlags rf_flags(const FamilyRf& family);

// Bounds of one capture, beyond what any real self-test prints (it has tens
// of lines and takes seconds); an overrun counts as silence.
struct CaptureLimits {
  std::chrono::milliseconds total{60000};
  int lines = 10000;
  std::size_t line_bytes = 4096;
};

// Asks the running test image for its self-test and reads it line by line
// (1 s of silence ends it). The port must open and take the request, else
// SerialError; a read error gives an empty result; a CHIP_VERSION or CHIP_ID
// line without ":" throws std::runtime_error.
CaptureResult get_module_test_log_raw(serial::SerialPort& ser, const std::string& start_flg, const std::string& end_flg,
                                      const FamilyRf& family, const CaptureLimits& limits = {});

// What the RF block needs of the slot for a capture.
struct CaptureContext {
  common::SlotLog& log;
  std::string slot_num;
  FamilyRf family;
  serial::SerialPort& port;
};

// The capture step: 0 and the result when RF log text came, else 1 (and an
// empty result after an exception).
std::pair<int, CaptureResult> rf_test_catch_log(CaptureContext& context);

}  // namespace rf
