/*
 * Trims, splits, joins, replaces, pads and formats text, and counts or filters UTF-8. The
 * functions work on bytes and own what they return, so a view passed in has to live only for the
 * call. The case functions change ASCII letters alone, whatever the locale, which leaves
 * multi-byte characters intact.
 */
#include "common/text_util.h"

#include <cstdarg>
#include <cstdio>

namespace common {

std::string strip(std::string_view text, std::string_view chars) {
  const auto first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(chars);
  return std::string(text.substr(first, last - first + 1));
}

std::string rstrip(std::string_view text) {
  const auto last = text.find_last_not_of(kBlanks);
  if (last == std::string_view::npos) return {};
  return std::string(text.substr(0, last + 1));
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would match at the same position for ever.
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  for (auto hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, pos)) {
    out.append(text.substr(pos, hit - pos)).append(to);
    // The search goes on after the hit in the source, so inserted text is never searched: "\n" can
    // become "\r\n" without matching again.
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Gives one part more than there are separators: "a,,b" has an empty middle part, and an empty
// text gives one empty part. The separator must not be empty, or the start would never advance.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + separator.size();
  }
}

std::vector<std::string> split(std::string_view text, char separator) {
  // The view points at the parameter itself, which outlives the call.
  return split(text, std::string_view(&separator, 1));
}

// Starts at part `from`; a start at or past the end gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (i > from) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

std::string utf8_drop_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // Length 0 marks bytes that cannot start a character: continuation bytes, 0xC0 and 0xC1
    // (always overlong), and those above 0xF4.
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    // The bound keeps the reads below inside the text and drops a character cut off at the end.
    bool valid = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    if (valid && length == 3) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      valid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);  // overlong, surrogate
    }
    if (valid && length == 4) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      // After 0xF0 a second byte below 0x90 is overlong; after 0xF4 one from 0x90 up lies beyond
      // U+10FFFF.
      valid = !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
    }
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      // Skipping just one byte saves what follows: in E2 41 the E2 goes and the "A" stays.
      ++i;  // drop the byte, go on with the next
    }
  }
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // Continuation bytes have the form 10xxxxxx and are not counted, so a two-byte "é" counts as
    // one.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Pads to a width in characters, not bytes; a longer text is returned uncut.
std::string fullfil_str(std::string_view logstr, std::size_t str_len) {
  std::string out(logstr);
  const std::size_t length = utf8_length(logstr);
  if (length < str_len) out.append(str_len - length, ' ');
  return out;
}

std::string format_text(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list copy;
  // The measuring pass uses up its argument list, so the writing pass needs one of its own.
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, pattern, copy);
  va_end(copy);
  if (size < 0) {
    va_end(args);
    return {};
  }
  // The extra byte holds the terminating null that vsnprintf writes; the resize below removes it.
  std::string out(static_cast<std::size_t>(size) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), pattern, args);
  va_end(args);
  out.resize(static_cast<std::size_t>(size));
  return out;
}

}  // namespace common
