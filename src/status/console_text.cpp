/*
 * Copies text byte by byte for the console, escaping control bytes and stopping at a limit counted
 * in characters.
 */
#include "status/console_text.h"

#include <cstdio>

namespace status {

std::string console_text(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // a continuation byte belongs to the character before it
    const bool starts_char = (byte & 0xC0) != 0x80;
    // Compares the count before this character, so 200 are shown and the 201st becomes "...".
    if (starts_char && chars++ == kShownRequestChars) {
      out += "...";
      break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace status
