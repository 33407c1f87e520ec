/*
 * Turns an l_print line into the bytes for the slot's files. The log form puts the tag before the
 * text and passes both through report_file_line, so the two files share their line endings.
 */
#include "common/log_line.h"

#include "common/text_util.h"

namespace common {

std::string log_file_line(LogType type, std::string_view text) {
  std::string_view tag;
  switch (type) {
    case LogType::plain:
      break;
    case LogType::param:
      tag = "[para_in ]:";
      break;
    case LogType::result:
      tag = "[para_out]:";
      break;
    case LogType::log:
    case LogType::log_and_report:
      tag = "[debug   ]:";
      break;
    default:
      return {};  // the report only, or no type at all
  }
  std::string line(tag);
  line.append(text);
  return report_file_line(line);
}

bool goes_to_report(LogType type) {
  return type == LogType::report || type == LogType::log_and_report;
}

// Line ends already in the text are kept, so "a\n" gives "a" and two CR LF.
std::string report_file_line(std::string_view text) {
  return replace_all(text, "\n", "\r\n") + "\r\n";
}

}  // namespace common
