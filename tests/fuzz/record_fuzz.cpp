// Any bytes as a record file: an orderly FileError or refusal, or a record
// whose row and whose typed form both read.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/errors.h"
#include "results/record_reader.h"
#include "results/test_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const nlohmann::ordered_json json = results::parse_record_text(bytes, "fuzz");
    const results::RecordRow row = results::record_row(json);
    if (row.record_id.empty()) __builtin_trap();
    results::to_json(results::from_json(json)).dump();
  } catch (const common::FileError&) {
  } catch (const std::runtime_error&) {
    // not a record: the reader says which member
  }
  return 0;
}
