#pragma once

#include <string>
#include <variant>
#include <vector>

#include "common/ordered_map.h"

namespace rf {

// A figure of the RF log: a whole number, or a text as it stood in the line
// (surrounding blanks kept).
using Figure = std::variant<long long, std::string>;
using FigureList = std::vector<Figure>;

// Recognised item name to its figure lists, every name present from the
// start (empty), in the order of the recognised names.
using ValuesRecord = common::OrderedMap<std::vector<FigureList>>;

// What parsing an RF log file gave: the values record, and how many end
// marker lines were met (the record counts once for each; none means no
// result).
struct ParsedLog {
  ValuesRecord record;
  int end_markers = 0;
  bool empty() const { return end_markers == 0; }
};

// The recognised item names, in their order.
const std::vector<std::string>& recognised_names();

// Parses the log file's latest RF attempt (from the last "PRINT START_RETRY"
// marker on). A figure that must be a whole number and is not, and the other
// faults the rules name, throw std::runtime_error; a file that cannot be read
// throws common::FileError.
ParsedLog read_log_data(const std::string& file_path);
ParsedLog parse_log_text(const std::string& bytes);

}  // namespace rf
