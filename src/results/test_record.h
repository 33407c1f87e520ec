#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace results {

// The record form this code writes, and the newest it reads.
inline constexpr int kSchemaVersion = 2;

enum class Verdict { pass, fail, error };

// "PASS", "FAIL" or "ERROR".
std::string_view verdict_text(Verdict verdict);

// The station that tested the module.
struct StationInfo {
  std::string host;
  std::string tool_version;
  std::string fac_sid;
};

// One step of the test as it ran.
struct StepRecord {
  std::string key;
  std::string start;  // ISO 8601, milliseconds, local offset
  double duration_s = 0;
  std::string result;  // "PASS", "FAIL" or "ERROR"
};

// One judged RF figure; a value or limit that is no number is empty.
struct RfItemRecord {
  std::string item;
  std::optional<double> value;
  std::optional<double> low;
  std::optional<double> high;
  std::string result;  // "PASS" or "FAIL"
  int pass = 1;        // 2 for the RF retry
};

// The error code of a failed test and the step key it came from.
struct ErrorInfo {
  std::string code;
  std::string key;
};

// The step a test failed in and the message the operator saw.
struct FailingStep {
  std::string key;
  std::string message;
};

// Everything the station knows of one tested module, as its record file
// carries it for the results store.
struct TestRecord {
  int schema_version = kSchemaVersion;
  std::string record_id;
  StationInfo station;
  int slot = 0;
  std::string chip_family;
  std::string part_number;
  std::optional<std::string> mac;  // empty before the chip check gave it
  // the status store's value as it was at the start; null when unknown
  nlohmann::ordered_json serial_number;
  std::string start_time;
  std::string end_time;
  double duration_s = 0;
  Verdict verdict = Verdict::error;
  std::optional<ErrorInfo> error;
  std::optional<FailingStep> failing_step;
  int rf_passes = 0;
  std::vector<StepRecord> steps;
  std::vector<RfItemRecord> rf_items;
  std::vector<std::string> efuse_words;  // "0x" and eight hex digits each
  std::optional<std::string> flash_id;
  std::optional<std::string> threshold_workbook_sha256;
  // the workbook's file name without its folder; the file form has the
  // member only when it is known (records of older stations lack it)
  std::optional<std::string> threshold_workbook;
  std::optional<std::string> ram_image_sha256;
  // the merged configuration as its file's bytes, and the test-flow file,
  // as the slot read them at its start (version 2 on; null before)
  std::optional<std::string> settings_sha256;
  std::optional<std::string> testflow_sha256;
  // who ran the test: "-" while access control is off, and in version 1
  std::string user = "-";
  // item text to check state, value item's parent text to value text
  nlohmann::ordered_json test_flow = nlohmann::ordered_json::object();
  // a passed module's log or report that kept its "FAIL_" name (the
  // renaming gave up); the file form has the member only when there is one
  std::vector<std::string> files_kept_fail;
};

// A fresh record id: a UUID v4 in lower case without braces.
std::string new_record_id();

nlohmann::ordered_json to_json(const TestRecord& record);
// The record a JSON value describes; throws std::runtime_error naming the
// member that is missing or of the wrong type, or a schema version newer
// than kSchemaVersion.
TestRecord from_json(const nlohmann::ordered_json& json);

// The file form: indented JSON and a line end, numbers in the "C" form.
std::string record_text(const TestRecord& record);

// A record file holds at most this much.
inline constexpr std::uintmax_t kMaxRecordFile = 4u << 20;

// A record file's JSON; throws common::FileError naming the file when it is
// unreadable, too large or no JSON.
nlohmann::ordered_json read_record_json(const std::string& path);
// The same for a record file's bytes, `path` naming it in the error.
nlohmann::ordered_json parse_record_text(const std::string& bytes, const std::string& path);

// Reads a record file; throws common::FileError naming the file and what is
// wrong with it (unreadable, no JSON, no record, a newer schema version).
TestRecord read_record_file(const std::string& path);

}  // namespace results
