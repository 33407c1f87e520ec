// What the station reads from a ValidateUnitsResponse, as the SDK writes one.
#include <gtest/gtest.h>

#include "cfx/unit_validation.h"

namespace {

using nlohmann::json;
using Result = cfx::MesAnswer::Result;

// `results` are the entries for single units, none by default; a case passes null as `primary` to
// leave the overall verdict out.
json response(const json& request_result, const json& primary, const json& results = json::array()) {
  return {{"$type", "CFX.InformationSystem.UnitValidation.ValidateUnitsResponse, CFX"},
          {"Result", request_result},
          {"PrimaryResult", primary},
          {"ValidationResults", results}};
}

// `result` and `message` are json and not strings, so that a case can give an enumeration by name
// or by number, and a null message.
json validation(const std::string& unit, const json& result, int code, const json& message) {
  return {{"UniqueIdentifier", unit},
          {"PositionNumber", 1},
          {"Result", result},
          {"FailureCode", code},
          {"Message", message}};
}

const json kSuccess = {{"Result", "Success"}, {"ResultCode", 0}, {"Message", nullptr}};

// A failure at one of three levels fails the unit: the request itself, the primary result, or the
// unit's own entry in ValidationResults. Code and message come from the level that failed. With a
// passed primary result and an SN-1 entry failed with 8, the answer is failed, 8, "scrapped"; the
// same entry for SN-2 changes nothing. A null message reads as empty text.
TEST(ValidateUnitsResponse, TheUnitsResultDecides) {
  struct Case {
    const char* what;
    json body;
    Result result;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"passed", response(kSuccess, validation("SN-1", "Passed", 0, "OK")), Result::passed, 0, "OK"},
      {"failed overall", response(kSuccess, validation("SN-1", "Failed", 31, "wrong route: AOI missing")),
       Result::failed, 31, "wrong route: AOI missing"},
      {"enumerations by number", response({{"Result", 0}}, validation("SN-1", 1, 4, "held")), Result::failed, 4,
       "held"},
      {"the unit's own entry failed",
       response(kSuccess, validation("SN-1", "Passed", 0, "OK"),
                {validation("SN-2", "Passed", 0, "x"), validation("SN-1", "Failed", 8, "scrapped")}),
       Result::failed, 8, "scrapped"},
      {"another unit's failure is not ours",
       response(kSuccess, validation("SN-1", "Passed", 0, "OK"), {validation("SN-2", "Failed", 8, "scrapped")}),
       Result::passed, 0, "OK"},
      {"the request failed",
       response({{"Result", "Failed"}, {"ResultCode", 500}, {"Message", "MES database down"}},
                validation("SN-1", "Passed", 0, nullptr)),
       Result::failed, 500, "MES database down"},
      {"skipped holds nothing", response(kSuccess, validation("SN-1", "Skipped", 0, nullptr)), Result::passed, 0, ""},
  };
  for (const Case& c : cases) {
    // The unit asked about is SN-1 in each case, which is what makes the SN-2 entries somebody
    // else's.
    const cfx::MesAnswer answer = cfx::read_validate_units_response(c.body, "SN-1");
    EXPECT_EQ(answer.result, c.result) << c.what;
    EXPECT_EQ(answer.failure_code, c.code) << c.what;
    EXPECT_EQ(answer.message, c.message) << c.what;
  }
}

// An unknown result, by name ("Maybe") or by number (7), is refused and not taken as passed or
// failed. The last body says Failed, yet its code is text, so it is refused as well. The exception
// type counts: one of the JSON library's own errors getting through would fail the case, as it is
// no std::invalid_argument.
TEST(ValidateUnitsResponse, WhatIsNoResponseIsRefused) {
  const json bad[] = {
      json::array(),
      json::object(),
      response(kSuccess, nullptr),
      response({{"Result", "Fine"}}, validation("SN-1", "Passed", 0, "OK")),
      response(kSuccess, validation("SN-1", "Maybe", 0, "OK")),
      response(kSuccess, validation("SN-1", 7, 0, "OK")),
      response(kSuccess, {{"Result", "Failed"}, {"FailureCode", "twelve"}}),
  };
  for (const json& body : bad)
    EXPECT_THROW(cfx::read_validate_units_response(body, "SN-1"), std::invalid_argument) << body.dump();
}

}  // namespace

namespace {

TEST(AnswerEnvelope, TheRequestIdNamesWhatItAnswers) {
  const cfx::AnswerEnvelope envelope = cfx::read_answer_envelope(
      R"({"MessageName": "CFX.InformationSystem.UnitValidation.ValidateUnitsResponse", "RequestID": "r-1",
          "MessageBody": {"Result": {"Result": "Success"}}})");
  EXPECT_EQ(envelope.request_id, "r-1");
  EXPECT_EQ(envelope.name, "CFX.InformationSystem.UnitValidation.ValidateUnitsResponse");
  // `body` is the content of MessageBody alone, without the envelope around it.
  EXPECT_EQ(envelope.body.at("Result").at("Result"), "Success");
  // A RequestID that is null or absent is refused, since the answer could not be matched to a
  // request. The last text is well-formed JSON with a hundred arrays nested in its body.
  const std::string refused[] = {"", "not json", "[]", R"({"RequestID": null})", R"({"MessageName": "x"})",
                                 R"({"RequestID": "r", "MessageBody": )" + std::string(100, '[') +
                                     std::string(100, ']') + "}"};
  for (const std::string& text : refused)
    EXPECT_THROW(cfx::read_answer_envelope(text), std::invalid_argument) << text.substr(0, 40);
}

}  // namespace
