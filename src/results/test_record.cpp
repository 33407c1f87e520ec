/*
 * Carries a test record between its struct, its JSON value and its file text. Writing goes through
 * to_json and then record_text; reading goes from the size-limited file through the depth check
 * and the parser to from_json, which refuses members that are missing or of the wrong type. The
 * helpers throw plain runtime errors that name the member, and read_record_file adds the path. The
 * record's own schema version decides which members are written and demanded, so a version 1
 * record read and written again stays version 1.
 */
#include "results/test_record.h"

#include <QUuid>

#include <stdexcept>

#include "common/errors.h"
#include "common/file_util.h"
#include "common/json_depth.h"

namespace results {

namespace {

using Json = nlohmann::ordered_json;

// The reference points into object, which must outlive it. A member that is present but null is
// returned, so the caller decides whether null is allowed. find also gives end() for a value that
// is no object, which then reads as a missing member.
const Json& member(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) throw std::runtime_error(std::string("no member \"") + name + "\"");
  return *found;
}

[[noreturn]] void wrong_type(const char* name, const char* wanted) {
  throw std::runtime_error(std::string("member \"") + name + "\" is not " + wanted);
}

std::string text(const Json& object, const char* name) {
  const Json& value = member(object, name);
  if (!value.is_string()) wrong_type(name, "a text");
  return value.get<std::string>();
}

std::optional<std::string> text_or_null(const Json& object, const char* name) {
  const Json& value = member(object, name);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) wrong_type(name, "a text or null");
  return value.get<std::string>();
}

// A number written as 3.0 is parsed as floating point and refused; 3 is taken.
long long whole(const Json& object, const char* name) {
  const Json& value = member(object, name);
  if (!value.is_number_integer()) wrong_type(name, "a whole number");
  return value.get<long long>();
}

double number(const Json& object, const char* name) {
  const Json& value = member(object, name);
  if (!value.is_number()) wrong_type(name, "a number");
  return value.get<double>();
}

// Null means no figure and is kept apart from 0; the member itself must still be there.
std::optional<double> number_or_null(const Json& object, const char* name) {
  const Json& value = member(object, name);
  if (value.is_null()) return std::nullopt;
  if (!value.is_number()) wrong_type(name, "a number or null");
  return value.get<double>();
}

const Json& object_member(const Json& object, const char* name) {
  const Json& value = member(object, name);
  if (!value.is_object()) wrong_type(name, "an object");
  return value;
}

const Json& array_member(const Json& object, const char* name) {
  const Json& value = member(object, name);
  if (!value.is_array()) wrong_type(name, "an array");
  return value;
}

// A result text of a step ("ERROR" too) or of an RF item.
std::string result_text(const Json& object, const char* name, bool error_allowed) {
  std::string value = text(object, name);
  if (value != "PASS" && value != "FAIL" && !(error_allowed && value == "ERROR")) wrong_type(name, "a result");
  return value;
}

int schema_version_of(const Json& json) {
  const long long version = whole(json, "schema_version");
  // The comparison is made in long long, before narrowing: 4294967297 would become 1 as a 32-bit
  // int, but here it is refused as newer.
  if (version > kSchemaVersion) {
    throw std::runtime_error("schema version " + std::to_string(version) + " is newer than the version " +
                             std::to_string(kSchemaVersion) + " this station reads");
  }
  if (version < 1) throw std::runtime_error("schema version " + std::to_string(version) + " does not exist");
  // Only 1 up to kSchemaVersion gets here, so the cast loses nothing.
  return static_cast<int>(version);
}

StationInfo station_of(const Json& json) {
  const Json& station = object_member(json, "station");
  return {text(station, "host"), text(station, "tool_version"), text(station, "fac_sid")};
}

Verdict verdict_of(const Json& json) {
  const std::string verdict = text(json, "verdict");
  if (verdict == "PASS") return Verdict::pass;
  if (verdict == "FAIL") return Verdict::fail;
  if (verdict == "ERROR") return Verdict::error;
  // wrong_type throws, so no path runs off the end without a value.
  wrong_type("verdict", "PASS, FAIL or ERROR");
}

std::optional<ErrorInfo> error_of(const Json& json) {
  // The member must be present even when there was no error, and is null then; a missing one is
  // refused, not read as no error.
  const Json& error = member(json, "error");
  if (error.is_null()) return std::nullopt;
  if (!error.is_object()) wrong_type("error", "an object or null");
  return ErrorInfo{text(error, "code"), text(error, "key")};
}

std::optional<FailingStep> failing_step_of(const Json& json) {
  const Json& failing = member(json, "failing_step");
  if (failing.is_null()) return std::nullopt;
  if (!failing.is_object()) wrong_type("failing_step", "an object or null");
  return FailingStep{text(failing, "key"), text(failing, "message")};
}

std::vector<StepRecord> steps_of(const Json& json) {
  std::vector<StepRecord> steps;
  for (const Json& step : array_member(json, "steps")) {
    // Without this check an element of another type would be reported as lacking the member "key".
    if (!step.is_object()) wrong_type("steps", "an array of objects");
    steps.push_back(
        {text(step, "key"), text(step, "start"), number(step, "duration_s"), result_text(step, "result", true)});
  }
  return steps;
}

std::vector<RfItemRecord> rf_items_of(const Json& json) {
  std::vector<RfItemRecord> items;
  for (const Json& item : array_member(json, "rf_items")) {
    if (!item.is_object()) wrong_type("rf_items", "an array of objects");
    items.push_back({text(item, "item"), number_or_null(item, "value"), number_or_null(item, "low"),
                     number_or_null(item, "high"), result_text(item, "result", false),
                     static_cast<int>(whole(item, "pass"))});
  }
  return items;
}

std::vector<std::string> efuse_words_of(const Json& json) {
  std::vector<std::string> words;
  for (const Json& word : array_member(json, "efuse_words")) {
    if (!word.is_string()) wrong_type("efuse_words", "an array of texts");
    words.push_back(word.get<std::string>());
  }
  return words;
}

// Optional: a record without kept files leaves the member out.
std::vector<std::string> files_kept_fail_of(const Json& json) {
  std::vector<std::string> paths;
  const auto kept = json.find("files_kept_fail");
  // A missing member gives an empty list, but a null one is refused as no array.
  if (kept == json.end()) return paths;
  if (!kept->is_array()) wrong_type("files_kept_fail", "an array of texts");
  for (const Json& path : *kept) {
    if (!path.is_string()) wrong_type("files_kept_fail", "an array of texts");
    paths.push_back(path.get<std::string>());
  }
  return paths;
}

// An empty value is written as null and not left out, since text_or_null demands the member.
Json null_or(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}
// A NaN or infinite figure also becomes null when the JSON is dumped, and so comes back empty.
Json null_or(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string_view verdict_text(Verdict verdict) {
  // There is no default, so that a compiler can point out an unhandled enumerator; the return
  // after the switch serves error and any value outside the enum.
  switch (verdict) {
    case Verdict::pass:
      return "PASS";
    case Verdict::fail:
      return "FAIL";
    case Verdict::error:
      break;
  }
  return "ERROR";
}

std::string new_record_id() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

Json to_json(const TestRecord& record) {
  // An explicit array writes an empty list as []; a default Json would be null, which steps_of
  // refuses.
  Json steps = Json::array();
  for (const StepRecord& step : record.steps) {
    steps.push_back(
        {{"key", step.key}, {"start", step.start}, {"duration_s", step.duration_s}, {"result", step.result}});
  }
  Json rf_items = Json::array();
  for (const RfItemRecord& item : record.rf_items) {
    rf_items.push_back({{"item", item.item},
                        {"value", null_or(item.value)},
                        {"low", null_or(item.low)},
                        {"high", null_or(item.high)},
                        {"result", item.result},
                        {"pass", item.pass}});
  }
  // The ordered JSON keeps members in the order they are set, so the order of these lines is that
  // of the file.
  Json json = Json::object();
  json["schema_version"] = record.schema_version;
  json["record_id"] = record.record_id;
  json["station"] = {{"host", record.station.host},
                     {"tool_version", record.station.tool_version},
                     {"fac_sid", record.station.fac_sid}};
  json["slot"] = record.slot;
  json["chip_family"] = record.chip_family;
  json["part_number"] = record.part_number;
  json["mac"] = null_or(record.mac);
  json["serial_number"] = record.serial_number;
  json["start_time"] = record.start_time;
  json["end_time"] = record.end_time;
  json["duration_s"] = record.duration_s;
  json["verdict"] = verdict_text(record.verdict);
  json["error"] = record.error ? Json{{"code", record.error->code}, {"key", record.error->key}} : Json(nullptr);
  json["failing_step"] = record.failing_step
                             ? Json{{"key", record.failing_step->key}, {"message", record.failing_step->message}}
                             : Json(nullptr);
  json["rf_passes"] = record.rf_passes;
  json["steps"] = std::move(steps);
  json["rf_items"] = std::move(rf_items);
  json["efuse_words"] = record.efuse_words;
  json["flash_id"] = null_or(record.flash_id);
  // a record read in an older version keeps its form
  const bool version_2 = record.schema_version >= 2;
  if (version_2) json["user"] = record.user;
  json["sha256"] = {{"threshold_workbook", null_or(record.threshold_workbook_sha256)},
                    {"ram_image", null_or(record.ram_image_sha256)}};
  // These two go into the sha256 object set just above; assigning that object after them would
  // drop them.
  if (version_2) {
    json["sha256"]["settings"] = null_or(record.settings_sha256);
    json["sha256"]["test_flow"] = null_or(record.testflow_sha256);
  }
  // Left out when unknown, not written as null, since from_json reads a present member as a text
  // and would refuse null.
  if (record.threshold_workbook) json["threshold_workbook"] = *record.threshold_workbook;
  json["test_flow"] = record.test_flow;
  if (!record.files_kept_fail.empty()) json["files_kept_fail"] = record.files_kept_fail;
  return json;
}

TestRecord from_json(const Json& json) {
  if (!json.is_object()) throw std::runtime_error("not a JSON object");
  TestRecord record;
  // The version is read before the other members, so a newer record is refused for its version and
  // not for some member whose form has changed.
  record.schema_version = schema_version_of(json);
  record.record_id = text(json, "record_id");
  record.station = station_of(json);
  record.slot = static_cast<int>(whole(json, "slot"));
  record.chip_family = text(json, "chip_family");
  record.part_number = text(json, "part_number");
  record.mac = text_or_null(json, "mac");
  // Taken as it is, of any JSON type and null included; only its absence is refused.
  record.serial_number = member(json, "serial_number");
  record.start_time = text(json, "start_time");
  record.end_time = text(json, "end_time");
  record.duration_s = number(json, "duration_s");
  record.verdict = verdict_of(json);
  record.error = error_of(json);
  record.failing_step = failing_step_of(json);
  record.rf_passes = static_cast<int>(whole(json, "rf_passes"));
  record.steps = steps_of(json);
  record.rf_items = rf_items_of(json);
  record.efuse_words = efuse_words_of(json);
  record.flash_id = text_or_null(json, "flash_id");
  const Json& sha256 = object_member(json, "sha256");
  record.threshold_workbook_sha256 = text_or_null(sha256, "threshold_workbook");
  record.ram_image_sha256 = text_or_null(sha256, "ram_image");
  // version 1 knew neither: they keep their defaults
  if (record.schema_version >= 2) {
    // From version 2 on these members are required, though the two hashes may be null.
    record.user = text(json, "user");
    record.settings_sha256 = text_or_null(sha256, "settings");
    record.testflow_sha256 = text_or_null(sha256, "test_flow");
  }
  if (json.contains("threshold_workbook")) record.threshold_workbook = text(json, "threshold_workbook");
  record.test_flow = object_member(json, "test_flow");
  record.files_kept_fail = files_kept_fail_of(json);
  return record;
}

// Letters outside ASCII are written as UTF-8 and not as escapes. A broken byte becomes U+FFFD,
// where the strict handler would throw.
std::string record_text(const TestRecord& record) {
  // a module's or client's text that is no UTF-8 must not cost the record
  return to_json(record).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The limit passed on is 4u << 20, which is 4194304 bytes. The path serves twice, to read the file
// and to name it when its content is refused.
Json read_record_json(const std::string& path) {
  return parse_record_text(common::read_file(path, kMaxRecordFile), path);
}

Json parse_record_text(const std::string& bytes, const std::string& path) {
  // The depth is judged on the raw bytes, before the parser builds anything. A result of 0 means
  // it is within the limit; any other is the line to report.
  if (const int line = common::json_too_deep_line(bytes)) {
    throw common::FileError(path, line, "nested deeper than " + std::to_string(common::kMaxJsonDepth) + " levels");
  }
  try {
    return Json::parse(bytes);
  } catch (const Json::exception& error) {
    // a number out of the double's range is an out_of_range, not a parse_error
    throw common::FileError(path, 0, std::string("not JSON: ") + error.what());
  }
}

TestRecord read_record_file(const std::string& path) {
  // This stays outside the try, as its errors are already FileErrors with the path and would
  // otherwise be wrapped a second time as a refused record.
  const Json json = read_record_json(path);
  try {
    return from_json(json);
  } catch (const std::exception& error) {
    throw common::FileError(path, 0, std::string("test record refused: ") + error.what());
  }
}

}  // namespace results
