#pragma once

#include <string>

#include "common/slot_log.h"

namespace engine {

// The flash-ID check: the test flow's FLASH_ID_VAL, written like "<0x4015h>"
// ("<" and ">" at both ends and one trailing h or H stripped, the rest read
// as hexadecimal), against the device id the chip check read. 0 pass; 1 fail
// (also for a value that cannot be read), with a log line.
int flash_id_check(common::SlotLog& log, const std::string& flash_target_id, long long flash_dev_id);

}  // namespace engine
