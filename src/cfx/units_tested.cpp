// A test record as CFX.Production.TestAndInspection.UnitsTested.
#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QString>

#include <cmath>
#include <cstdlib>
#include <optional>

#include "cfx/messages.h"
#include "common/text_util.h"
#include "results/test_record.h"

namespace cfx {

namespace {

using Json = nlohmann::ordered_json;

// The step whose figures the RF items are: the sequence records its RF block
// under this key.
constexpr char kRfStep[] = "RF TEST FIELDS:";

const char* test_result(std::string_view result) {
  if (result == "PASS") return "Passed";
  if (result == "FAIL") return "Failed";
  return "Error";
}

const char* overall_result(results::Verdict verdict) {
  switch (verdict) {
    case results::Verdict::pass:
      return "Passed";
    case results::Verdict::fail:
      return "Failed";
    case results::Verdict::error:
      break;
  }
  return "Error";
}

Json optional_number(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json text_or_null(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

// `start` moved on by `seconds`, in the same offset; none when `start` is no
// ISO 8601 time with milliseconds.
std::optional<std::string> shifted_time(const std::string& start, double seconds) {
  QDateTime time = QDateTime::fromString(QString::fromStdString(start), Qt::ISODateWithMs);
  if (!time.isValid() || !std::isfinite(seconds)) return std::nullopt;
  time = time.addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
  const int offset = time.offsetFromUtc();
  const int minutes = std::abs(offset) / 60;
  return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() + (offset < 0 ? "-" : "+") +
         common::format_text("%02d:%02d", minutes / 60, minutes % 60);
}

// A measurement's UniqueIdentifier: the same for the same record, so that a
// record sent again names its figures as before. A UUID of version 8 from
// the SHA-256 of what tells the figure apart.
std::string measurement_id(const results::TestRecord& record, std::size_t index) {
  const results::RfItemRecord& item = record.rf_items[index];
  const std::string name =
      record.record_id + '\n' + std::to_string(index) + '\n' + item.item + '\n' + std::to_string(item.pass);
  QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(name), QCryptographicHash::Sha256).left(16);
  digest[6] = static_cast<char>((digest[6] & 0x0f) | 0x80);
  digest[8] = static_cast<char>((digest[8] & 0x3f) | 0x80);
  const std::string hex = digest.toHex().toStdString();
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

Json numeric_measurement(const results::TestRecord& record, std::size_t index) {
  const results::RfItemRecord& item = record.rf_items[index];
  Json json = Json::object();
  json["$type"] = "CFX.Structures.NumericMeasurement, CFX";
  // NumericValue.Value cannot be null in the SDK: a figure the log did not
  // give has no MeasuredValue at all rather than a made-up 0
  if (item.value) {
    Json value = Json::object();
    value["Value"] = *item.value;
    value["ValueUnits"] = nullptr;
    value["ExpectedValue"] = nullptr;
    value["ExpectedValueUnits"] = nullptr;
    value["MinimumAcceptableValue"] = optional_number(item.low);
    value["MinimumAcceptableValueUnits"] = nullptr;
    value["MaximumAcceptableValue"] = optional_number(item.high);
    value["MaximumAcceptableValueUnits"] = nullptr;
    json["MeasuredValue"] = std::move(value);
  } else {
    json["MeasuredValue"] = nullptr;
  }
  json["UniqueIdentifier"] = measurement_id(record, index);
  json["MeasurementName"] = item.item;
  json["TimeRecorded"] = nullptr;
  json["Sequence"] = item.pass;
  json["Result"] = test_result(item.result);
  json["CRDs"] = nullptr;
  return json;
}

Json symptom(const results::TestRecord& record) {
  Json json = Json::object();
  json["UniqueIdentifier"] = nullptr;
  json["SymptomCode"] = record.error ? Json(record.error->code) : Json(nullptr);
  json["SymptomCategory"] = nullptr;
  json["Description"] = record.failing_step->message;
  json["Comments"] = nullptr;
  json["Status"] = "NewlyDiscovered";
  json["ComponentsOfInterest"] = Json::array();
  json["RegionOfInterest"] = nullptr;
  json["Priority"] = 1;
  json["RelatedMeasurements"] = nullptr;
  return json;
}

Json test(const std::string& name, Json start, Json end, const char* result) {
  Json json = Json::object();
  json["UniqueIdentifier"] = nullptr;
  json["TestName"] = name;
  json["TestStartTime"] = std::move(start);
  json["TestEndTime"] = std::move(end);
  json["TestConditions"] = Json::array();
  json["TestProcedure"] = nullptr;
  json["Comments"] = nullptr;
  json["Result"] = result;
  json["Error"] = nullptr;
  json["SymptomsFound"] = Json::array();
  json["DefectsFound"] = Json::array();
  json["Measurements"] = Json::array();
  return json;
}

// The last test of that name; a record that lacks the step (it broke off
// before the step began) gets one without times, so nothing is lost.
Json& test_named(Json& tests, const std::string& name, const char* result) {
  for (auto it = tests.rbegin(); it != tests.rend(); ++it) {
    if ((*it)["TestName"] == name) return *it;
  }
  tests.push_back(test(name, nullptr, nullptr, result));
  return tests.back();
}

Json tests_of(const results::TestRecord& record) {
  Json tests = Json::array();
  for (const results::StepRecord& step : record.steps) {
    const std::optional<std::string> end = shifted_time(step.start, step.duration_s);
    tests.push_back(
        test(step.key, text_or_null(step.start), end ? Json(*end) : Json(nullptr), test_result(step.result)));
  }
  if (!record.rf_items.empty()) {
    bool failed = false;
    for (const results::RfItemRecord& item : record.rf_items) failed = failed || item.result != "PASS";
    Json& rf = test_named(tests, kRfStep, failed ? "Failed" : "Passed");
    for (std::size_t i = 0; i < record.rf_items.size(); ++i)
      rf["Measurements"].push_back(numeric_measurement(record, i));
  }
  if (record.failing_step) {
    Json& failing = test_named(tests, record.failing_step->key, overall_result(record.verdict));
    failing["Error"] = record.failing_step->message;
    failing["SymptomsFound"].push_back(symptom(record));
  }
  return tests;
}

}  // namespace

Message units_tested(const results::TestRecord& record, const TestContext& context) {
  Json tester = Json::object();
  tester["OperatorIdentifier"] = context.tester;
  tester["ActorType"] = "Human";
  tester["LastName"] = nullptr;
  tester["FirstName"] = nullptr;
  tester["LoginName"] = nullptr;

  Json sampling = Json::object();
  sampling["SamplingMethod"] = "NoSampling";
  sampling["LotSize"] = nullptr;
  sampling["SampleSize"] = nullptr;

  Json unit = Json::object();
  unit["UnitIdentifier"] = unit_identifier(record);
  unit["UnitPositionNumber"] = record.slot;
  unit["OverallResult"] = overall_result(record.verdict);
  unit["Tests"] = tests_of(record);

  Json body = Json::object();
  body["TransactionId"] = record.record_id;
  // the SDK's value for a functional tester; it has no "Functional"
  body["TestMethod"] = "FCT";
  body["Tester"] = std::move(tester);
  body["RecipeName"] = text_or_null(context.recipe_name);
  body["RecipeRevision"] = record.threshold_workbook_sha256 ? Json(*record.threshold_workbook_sha256) : Json(nullptr);
  body["SamplingInformation"] = std::move(sampling);
  body["TestedUnits"] = Json::array({std::move(unit)});
  return {"CFX.Production.TestAndInspection.UnitsTested", std::move(body), MessageKind::test};
}

}  // namespace cfx
