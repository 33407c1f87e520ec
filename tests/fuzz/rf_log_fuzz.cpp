// Any bytes as a slot's log file for the RF parse: figures or an orderly
// error, never a crash.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "rf/rf_log_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    rf::parse_log_text(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::runtime_error&) {
  }
  return 0;
}
