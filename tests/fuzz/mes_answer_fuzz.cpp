// Any bytes as an MES's answer on the reply queue: an orderly refusal, or
// an envelope whose body is read as a ValidateUnitsResponse or refused.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "cfx/unit_validation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const cfx::AnswerEnvelope envelope = cfx::read_answer_envelope(bytes);
    const cfx::MesAnswer answer = cfx::read_validate_units_response(envelope.body, "SN-1");
    if (answer.result == cfx::MesAnswer::Result::no_answer) __builtin_trap();  // a read answer is an answer
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
