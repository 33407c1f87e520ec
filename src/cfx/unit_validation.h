#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "cfx/message.h"

namespace cfx {

inline constexpr char kValidateUnitsRequest[] = "CFX.InformationSystem.UnitValidation.ValidateUnitsRequest";
inline constexpr char kValidateUnitsResponse[] = "CFX.InformationSystem.UnitValidation.ValidateUnitsResponse";

// The MES's word on one module before its test.
struct MesAnswer {
  enum class Result { passed, failed, no_answer };
  Result result = Result::no_answer;
  int failure_code = 0;  // the MES's own code of a failure
  std::string message;   // the MES's message; for no_answer, why none came
};

// A ValidateUnitsRequest for the route of one module in a slot, named by
// `unit` (its serial number, else its MAC).
Message validate_units_request(const std::string& unit, int slot);

// The request in its envelope, which carries `request_id` for the answer
// to name.
nlohmann::ordered_json request_envelope(const Message& request, const std::string& source, const std::string& unique_id,
                                        const std::string& request_id, const std::string& time_stamp);

// An answer's envelope as it came: the RequestID it answers, its
// MessageName (empty when it has none) and its MessageBody.
struct AnswerEnvelope {
  std::string request_id;
  std::string name;
  nlohmann::json body;
};

// Throws std::invalid_argument when `text` nests too deep, is no JSON
// object or has no RequestID.
AnswerEnvelope read_answer_envelope(std::string_view text);

// What a ValidateUnitsResponse's body says of `unit`: failed when the
// request failed, the overall result failed or the unit's own result did
// (with that one's code and message); passed otherwise, a skipped
// validation too (the MES holds nothing). Throws std::invalid_argument
// naming the member when the body is no such response.
MesAnswer read_validate_units_response(const nlohmann::json& body, const std::string& unit);

}  // namespace cfx
