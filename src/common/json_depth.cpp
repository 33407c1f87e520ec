/*
 * Bounds the nesting of JSON text in one pass that keeps only the depth, the line and the string
 * state.
 */
#include "common/json_depth.h"

#include "common/errors.h"

namespace common {

int json_too_deep_line(std::string_view text, int max_depth) {
  int depth = 0;
  int line = 1;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (c == '\n') ++line;
    if (in_string) {
      // The character after a backslash never ends the string: in "a\"[" the bracket is still
      // text.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return line;
        break;
      case ']':
      case '}':
        // A stray closing bracket leaves the depth at 0, so it cannot earn extra levels for later
        // ones.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return 0;
}

void refuse_deep_json(std::string_view text, const std::string& file) {
  if (const int line = json_too_deep_line(text)) {
    throw FileError(file, line, "arrays and objects nest deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
}

}  // namespace common
