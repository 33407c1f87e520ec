/*
 * Renders limits, log figures and quoted texts for the reports, each function building its result
 * from its argument alone.
 */
#include "rf/rf_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/numbers.h"
#include "common/text_util.h"

namespace rf {

std::string limit_text(const CellValue& cell) {
  switch (cell.kind) {
    case CellValue::Kind::number:
      return number_text(cell.number);
    case CellValue::Kind::boolean:
      return cell.boolean ? "True" : "False";
    default:
      return cell.text;
  }
}

std::string figure_text(const Figure& figure) {
  if (const auto* number = std::get_if<long long>(&figure)) return std::to_string(*number);
  return std::get<std::string>(figure);
}

std::string quoted(const std::string& text) {
  // Double quotes are used only where they save escaping: it's becomes "it's", while a text with
  // both kinds goes into single quotes and has its ' escaped.
  const bool doubled = text.find('\'') != std::string::npos && text.find('"') == std::string::npos;
  const char quote = doubled ? '"' : '\'';
  std::string out(1, quote);
  for (unsigned char c : text) {
    if (c == '\\' || c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      // Bytes from 0x80 up do not come here, so UTF-8 text passes through unchanged.
      out += common::format_text("\\x%02x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + quote;
}

}  // namespace rf
