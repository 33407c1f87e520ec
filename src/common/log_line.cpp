#include "common/log_line.h"

#include "common/text_util.h"

namespace common {

std::string log_file_line(int type, std::string_view text) {
  static constexpr std::string_view kTags[] = {"", "[para_in ]:", "[para_out]:", "[debug   ]:"};
  if (type < 0 || (type > 3 && type != 5)) return {};
  std::string line(kTags[type == 5 ? 3 : type]);
  line.append(text);
  return report_file_line(line);
}

std::string report_file_line(std::string_view text) {
  return replace_all(text, "\n", "\r\n") + "\r\n";
}

}  // namespace common
