/*
 * Quotes a field only when it must: a"b becomes "a""b", plain text returns unchanged.
 */
#include "csv_field.h"

namespace cli {

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + '"';
}

}  // namespace cli
