#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "rf/rf_log_parse.h"
#include "rf/xlsx_reader.h"

namespace rf {

// How limits print: the shortest decimal that reads back (60.0, 1e+16).
using common::number_text;
// A limit cell as it prints: a number by number_text, a text as it is.
std::string limit_text(const CellValue& cell);
// A figure as it prints: a whole number in decimal, a text as it is.
std::string figure_text(const Figure& figure);

// A text in the list notation of the reports: 'text' with quotes and
// specials escaped, "text" when it holds a quote and no double quote.
std::string quoted(const std::string& text);

}  // namespace rf
