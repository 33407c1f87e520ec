#pragma once

#include <string>
#include <string_view>

namespace common {

// The bytes an l_print line of `type` appends to a slot's log file: the
// type's tag ("[para_in ]:" for 1, "[para_out]:" for 2, "[debug   ]:" for 3
// and 5, none for 0), the text with each LF as CR LF, then CR LF. Empty for
// the types that write nothing to the log file.
std::string log_file_line(int type, std::string_view text);

// The bytes a line appends to a slot's report file: the text with each LF as
// CR LF, then CR LF.
std::string report_file_line(std::string_view text);

}  // namespace common
