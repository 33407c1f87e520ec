/*
 * Writes JSON values as ASCII text in a fixed layout, and filters raw bytes down to well-formed
 * UTF-8. json_text walks a value recursively through append_value, which leaves strings and keys
 * to append_string; they all append to one output string. append_string relies on well-formed
 * text, whereas drop_invalid_utf8 measures each sequence with sequence_length.
 */
#include "status/json_text.h"

#include <cstdio>

#include "common/numbers.h"

namespace status {

namespace {

// The length of the well-formed sequence at `at`, or 0.
std::size_t sequence_length(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  // Leads 0xC0 and 0xC1 are left out because they could only encode ASCII in an overlong form.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end counts as malformed; this must be known before the second byte
  // is read.
  if (at + length > bytes.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

void append_escape(std::string& out, unsigned unit) {
  char text[12];  // room for any unsigned, though a unit has four digits
  std::snprintf(text, sizeof text, "\\u%04x", unit);
  out += text;
}

void append_string(std::string& out, const std::string& text) {
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      switch (lead) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          // DEL is escaped too, although JSON would allow it bare.
          if (lead < 0x20 || lead == 0x7F) {
            append_escape(out, lead);
          } else {
            out += static_cast<char>(lead);
          }
      }
      ++at;
      continue;
    }
    // the parser gives well-formed UTF-8 only
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // The lead byte holds 5, 4 or 3 bits of the code, and each further byte adds 6. E2 82 AC
    // starts with 2, becomes 0x82 and ends as 0x20AC.
    unsigned code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
      code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    if (code > 0xFFFF) {
      code -= 0x10000;
      append_escape(out, 0xD800 + (code >> 10));
      append_escape(out, 0xDC00 + (code & 0x3FF));
    } else {
      append_escape(out, code);
    }
    at += length;
  }
  out += '"';
}

void append_value(std::string& out, const nlohmann::ordered_json& value) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        // The separator goes before each member but the first, so an empty object is "{}".
        if (!first) out += ", ";
        first = false;
        append_string(out, it.key());
        out += ": ";
        append_value(out, it.value());
      }
      out += '}';
      break;
    }
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        append_value(out, item);
      }
      out += ']';
      break;
    }
    case Type::string:
      append_string(out, value.get_ref<const std::string&>());
      break;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case Type::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      break;
    // Kept apart from the signed case, since values above the int64 maximum would come out
    // negative.
    case Type::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      break;
    case Type::number_float: {
      const double number = value.get<double>();
      const std::string text = common::number_text(number);
      // Standard JSON has no such numbers, so a strict parser refuses these three names.
      out += text == "nan" ? "NaN" : text == "inf" ? "Infinity" : text == "-inf" ? "-Infinity" : text;
      break;
    }
    // Null itself, and also binary and discarded values, which have no JSON text.
    default:
      out += "null";
  }
}

}  // namespace

std::string json_text(const nlohmann::ordered_json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

std::string drop_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequence_length(bytes, at);
    // Skips one byte rather than a whole presumed sequence, so in E2 41 the "A" after the broken
    // lead survives.
    if (length == 0) {
      ++at;
      continue;
    }
    out.append(bytes.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace status
