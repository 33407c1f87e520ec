#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace results {

// One RF figure of a record, as the rf_items table keeps it.
struct RfItemRow {
  std::string item;
  std::optional<double> value, low, high;
  std::string result;
  int pass = 1;
};

// The fields of a record that the results store keeps in columns, beside the
// record's whole JSON text.
struct RecordRow {
  std::string record_id;
  std::string station_host;
  std::optional<std::string> fac_sid;
  int slot = 0;
  std::string chip_family;
  std::string part_number;
  std::optional<std::string> mac;
  std::optional<std::string> serial_number;  // the status store's value as JSON text
  std::string start_time, end_time;
  std::int64_t start_ms = 0;  // start_time in ms since the epoch: ranges across time zones
  double duration_s = 0;
  std::string verdict;
  std::optional<std::string> error_code, error_key;
  std::optional<std::string> failing_key, failing_message;
  int rf_passes = 0;
  std::vector<RfItemRow> rf_items;
  std::optional<std::string> user;  // version 2 on
  std::optional<std::string> settings_sha256, testflow_sha256;
  std::string json;       // the whole record
  std::string file_name;  // the record file's name, when read from one
};

// The key a failed test is counted under: its failing step, or for a test
// ended by an error, the step the error came from.
inline const std::optional<std::string>& failure_key(const RecordRow& row) {
  return row.failing_key ? row.failing_key : row.error_key;
}

// A serial number as its column holds it: a text as it is, other JSON as
// its text, null as nothing.
std::optional<std::string> serial_column(const nlohmann::ordered_json& serial);

// The row of a record object; throws std::runtime_error saying which member
// is missing or wrong, or that the schema version is newer than this reader.
RecordRow record_row(const nlohmann::ordered_json& record);

// Reads and checks one record file; common::FileError naming the file when
// it cannot be read, does not parse or is not a record this reader knows.
RecordRow read_record_row(const std::string& path);

// ms since the epoch of an ISO 8601 time with milliseconds and an offset, or
// nothing when the text is not one.
std::optional<std::int64_t> iso_time_ms(const std::string& text);

}  // namespace results
