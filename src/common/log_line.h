#pragma once

#include <string>
#include <string_view>

#include "common/slot_log.h"

namespace common {

// The bytes an l_print line of `type` appends to a slot's log file: the
// type's tag, the text with each LF as CR LF, then CR LF. Empty for the
// types that write nothing to the log file.
std::string log_file_line(LogType type, std::string_view text);

// Whether a line of `type` goes to the report file.
bool goes_to_report(LogType type);

// The bytes a line appends to a slot's report file: the text with each LF as
// CR LF, then CR LF.
std::string report_file_line(std::string_view text);

}  // namespace common
