#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace engine {

// Step key of a report record to the error code of a test failing in it.
extern const std::array<std::pair<std::string_view, std::string_view>, 21> item_error_code;

// Code given when the step key is not in the table.
inline constexpr std::string_view kUnknownStepCode = "E00";

// The error code of a failed test and whether its key was in the table; a
// caller whose key was missing writes the log line that names the step.
struct ErrorCodeLookup {
  std::string code;
  bool key_found = false;
};

// The code of the step-specific key when one is set, else of the step key.
ErrorCodeLookup lookup_error_code(std::string_view test_item_error_key, std::string_view spec_errorcode_key);

}  // namespace engine
