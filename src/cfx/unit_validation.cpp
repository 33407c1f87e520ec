// The check-in's two messages, in the SDK's form.
#include "cfx/unit_validation.h"

#include <stdexcept>

#include "cfx/envelope.h"
#include "cfx/structures_p.h"
#include "common/json_depth.h"

namespace cfx {

namespace {

using nlohmann::json;

// An enumeration as Json.NET reads one: by its name, or by its number.
std::string enum_name(const json& value, std::initializer_list<const char*> names, const char* member) {
  // The order of `names` is the enumeration's numbering: with Passed, Failed, Skipped, both
  // "Skipped" and 2 give "Skipped", while 3 or "skipped" throws.
  if (value.is_string()) {
    for (const char* name : names)
      if (value.get<std::string>() == name) return name;
  } else if (value.is_number_integer()) {
    const auto index = value.get<long long>();
    if (index >= 0 && index < static_cast<long long>(names.size())) return *(names.begin() + index);
  }
  throw std::invalid_argument(std::string(member) + " is no value of its enumeration: " + value.dump());
}

const json& object_member(const json& parent, const char* name, const char* path) {
  const auto at = parent.find(name);
  if (at == parent.end() || !at->is_object()) throw std::invalid_argument(std::string(path) + " is missing");
  return *at;
}

// An absent or null code counts as 0; a code given as text, such as "5", throws.
int code_of(const json& result, const char* member) {
  const auto at = result.find(member);
  if (at == result.end() || at->is_null()) return 0;
  if (!at->is_number_integer()) throw std::invalid_argument(std::string(member) + " is no whole number");
  return at->get<int>();
}

std::string message_of(const json& result) {
  const auto at = result.find("Message");
  return at != result.end() && at->is_string() ? at->get<std::string>() : std::string();
}

// A CFX.Structures.ValidationResult: Passed, Failed or Skipped.
std::string validation_status(const json& result, const char* path) {
  const auto at = result.find("Result");
  if (at == result.end()) throw std::invalid_argument(std::string(path) + ".Result is missing");
  return enum_name(*at, {"Passed", "Failed", "Skipped"}, path);
}

// The caller names the code's member, because the request's own result uses ResultCode and the
// validation results use FailureCode.
MesAnswer failed(const json& result, const char* code_member) {
  return {MesAnswer::Result::failed, code_of(result, code_member), message_of(result)};
}

}  // namespace

Message validate_units_request(const std::string& unit, int slot) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // Members without a value are written as null, not left out. The unit is named both as the
  // primary identifier and in its position entry.
  body["Validations"] = nlohmann::ordered_json::array({"UnitRouteValidation"});
  body["PrimaryIdentifier"] = unit;
  body["HermesIdentifier"] = nullptr;
  body["Units"] = nlohmann::ordered_json::array({unit_position(unit, slot, "Pass")});
  body["Lane"] = nullptr;
  return {kValidateUnitsRequest, std::move(body), MessageKind::test};
}

nlohmann::ordered_json request_envelope(const Message& request, const std::string& source, const std::string& unique_id,
                                        const std::string& request_id, const std::string& time_stamp) {
  nlohmann::ordered_json whole = envelope(request, source, unique_id, time_stamp);
  // ordered_json keeps the order of insertion, so RequestID comes after the members of the common
  // envelope. read_answer_envelope() requires the same member in an answer.
  whole["RequestID"] = request_id;
  return whole;
}

AnswerEnvelope read_answer_envelope(std::string_view text) {
  if (const int line = common::json_too_deep_line(text))
    throw std::invalid_argument("its JSON nests too deep (line " + std::to_string(line) + ")");
  // Parsing without exceptions yields a discarded value for broken JSON, which is no object and so
  // ends in the same throw as a missing RequestID.
  json envelope = json::parse(text, nullptr, false);
  if (!envelope.is_object() || !envelope.contains("RequestID") || !envelope["RequestID"].is_string())
    throw std::invalid_argument("no CFX envelope with a RequestID");
  AnswerEnvelope answer;
  answer.request_id = envelope["RequestID"].get<std::string>();
  // A missing name or body is no error here; the answer's field keeps its default.
  if (envelope.contains("MessageName") && envelope["MessageName"].is_string())
    answer.name = envelope["MessageName"].get<std::string>();
  if (envelope.contains("MessageBody")) answer.body = std::move(envelope["MessageBody"]);
  return answer;
}

// Looks at three levels in turn: the request itself, the primary result, then the entries for this
// unit. The first "Failed" decides and supplies the code and message. The other values let the
// module through, so a request result of 1 (PartialSuccess) goes on to the next level while 2
// (Failed) stops. A missing required member or an unknown value throws, so it is never taken for a
// pass.
MesAnswer read_validate_units_response(const json& body, const std::string& unit) {
  if (!body.is_object()) throw std::invalid_argument("the MessageBody is no object");
  const json& request = object_member(body, "Result", "Result");
  const auto status = request.find("Result");
  if (status == request.end()) throw std::invalid_argument("Result.Result is missing");
  if (enum_name(*status, {"Success", "PartialSuccess", "Failed", "Warning"}, "Result.Result") == "Failed")
    return failed(request, "ResultCode");

  const json& primary = object_member(body, "PrimaryResult", "PrimaryResult");
  if (validation_status(primary, "PrimaryResult") == "Failed") return failed(primary, "FailureCode");
  const auto results = body.find("ValidationResults");
  // The list is optional: when it is absent or no array, the primary result alone decides.
  if (results != body.end() && results->is_array()) {
    for (const json& result : *results) {
      // Entries for other units are passed over. One without an identifier compares as null, which
      // equals no string, and is passed over too.
      if (!result.is_object() || result.value("UniqueIdentifier", json()) != unit) continue;
      if (validation_status(result, "ValidationResults[]") == "Failed") return failed(result, "FailureCode");
    }
  }
  return {MesAnswer::Result::passed, 0, message_of(primary)};
}

}  // namespace cfx
