/*
 * Turns a record's JSON into a RecordRow and checks the members that become columns.
 * read_record_row has the file parsed, and record_row takes the members through small typed
 * getters, which end in wrong() when a member is missing or of another kind, so the first fault
 * ends the check. The getters know the member's name but not the file; read_record_row adds the
 * path when it turns their exception into a common::FileError.
 */
#include "results/record_reader.h"

#include "results/test_record.h"

#include <QDateTime>
#include <QString>

#include <filesystem>
#include <stdexcept>

#include "common/errors.h"
#include "common/file_util.h"

namespace results {

namespace {

using Json = nlohmann::ordered_json;

// Being noreturn, it lets the getters go on without an else: after a call to it the value is known
// to fit.
[[noreturn]] void wrong(const std::string& member, const std::string& what) {
  throw std::runtime_error("member \"" + member + "\" " + what);
}

// A member that is null counts as present. The reference points into `object`, which must outlive
// it.
const Json& member(const Json& object, const std::string& name) {
  const auto found = object.find(name);
  if (found == object.end()) wrong(name, "is missing");
  return *found;
}

// A column's text: PostgreSQL takes no NUL in one (the statement fails, and
// with it every later batch), SQLite would cut the text there.
std::string column_text(const Json& value, const std::string& name) {
  std::string text = value.get<std::string>();
  if (text.find('\0') != std::string::npos) wrong(name, "holds a NUL character");
  return text;
}

// Texts the database indexes: PostgreSQL takes at most 2704 bytes an index
// entry, and a longer one fails its statement as a NUL does.
constexpr std::size_t kMaxKeyText = 512;

// Hands its argument back so that the check can wrap a getter within one assignment. Given a
// temporary, the result must be copied in the same statement, as the calls here do. The size is in
// bytes: 300 letters of two bytes each make 600 and are refused.
const std::string& key_text(const std::string& text, const std::string& name) {
  if (text.size() > kMaxKeyText) wrong(name, "is longer than " + std::to_string(kMaxKeyText) + " bytes");
  return text;
}

// An absent text passes unchecked and stays absent.
const std::optional<std::string>& key_text(const std::optional<std::string>& text, const std::string& name) {
  if (text) key_text(*text, name);
  return text;
}

std::string text(const Json& object, const std::string& name) {
  const Json& value = member(object, name);
  if (!value.is_string()) wrong(name, "is not a text");
  return column_text(value, name);
}

// Null is allowed but absence is not: member() throws when the name is not there at all.
std::optional<std::string> text_or_null(const Json& object, const std::string& name) {
  const Json& value = member(object, name);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) wrong(name, "is neither a text nor null");
  return column_text(value, name);
}

double number(const Json& object, const std::string& name) {
  const Json& value = member(object, name);
  if (!value.is_number()) wrong(name, "is not a number");
  return value.get<double>();
}

std::optional<double> number_or_null(const Json& object, const std::string& name) {
  const Json& value = member(object, name);
  if (value.is_null()) return std::nullopt;
  if (!value.is_number()) wrong(name, "is neither a number nor null");
  return value.get<double>();
}

int whole(const Json& object, const std::string& name, int min, int max) {
  const Json& value = member(object, name);
  // The range is tested as long long before the value is narrowed, so 4294967297 is refused and
  // cannot wrap to 1. An unsigned number too big for long long turns negative and falls below min,
  // which is 0 or 1 in the calls here. 3.0 is refused, since it parses as a floating-point number.
  if (!value.is_number_integer() || value.get<long long>() < min || value.get<long long>() > max) {
    wrong(name, "is not a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return value.get<int>();
}

// Gives the null itself back, so the caller must test is_null() before it asks for members.
const Json& object_or_null(const Json& object, const std::string& name) {
  const Json& value = member(object, name);
  if (!value.is_null() && !value.is_object()) wrong(name, "is neither an object nor null");
  return value;
}

std::int64_t time_ms(const Json& object, const std::string& name) {
  const auto ms = iso_time_ms(text(object, name));
  if (!ms) wrong(name, "is not an ISO 8601 time with its offset");
  return *ms;
}

// An empty list is valid and gives no rows; one bad entry refuses the whole record.
std::vector<RfItemRow> rf_rows(const Json& record) {
  const Json& items = member(record, "rf_items");
  if (!items.is_array()) wrong("rf_items", "is not a list");
  std::vector<RfItemRow> rows;
  rows.reserve(items.size());
  for (const Json& item : items) {
    if (!item.is_object()) wrong("rf_items", "holds an entry that is not an object");
    RfItemRow row;
    row.item = key_text(text(item, "item"), "item");
    row.value = number_or_null(item, "value");
    row.low = number_or_null(item, "low");
    row.high = number_or_null(item, "high");
    row.result = text(item, "result");
    row.pass = whole(item, "pass", 1, 2);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// The offset is taken into account: "1970-01-01T01:00:00.500+01:00" gives 500.
std::optional<std::int64_t> iso_time_ms(const std::string& text) {
  const QDateTime time = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  return time.toMSecsSinceEpoch();
}

std::optional<std::string> serial_column(const Json& serial) {
  if (serial.is_null()) return std::nullopt;
  // The number 12 and the text "12" both give 12 in the column; an object or list gives its
  // compact JSON.
  return serial.is_string() ? serial.get<std::string>() : serial.dump();
}

RecordRow record_row(const Json& record) {
  if (!record.is_object()) throw std::runtime_error("not a JSON object");
  // The version is judged before the other members, so a record of a newer layout is refused for
  // its version and not for some member that changed.
  const Json& version = member(record, "schema_version");
  if (!version.is_number_integer() || version.get<long long>() < 1) wrong("schema_version", "is not a version");
  if (version.get<long long>() > kSchemaVersion) {
    throw std::runtime_error("schema version " + version.dump() + " is newer than this station reads (" +
                             std::to_string(kSchemaVersion) + ")");
  }
  RecordRow row;
  row.record_id = key_text(text(record, "record_id"), "record_id");
  if (row.record_id.empty()) wrong("record_id", "is empty");
  const Json& station = member(record, "station");
  if (!station.is_object()) wrong("station", "is not an object");
  row.station_host = text(station, "host");
  row.fac_sid = text_or_null(station, "fac_sid");
  row.slot = whole(record, "slot", 1, 64);
  row.chip_family = key_text(text(record, "chip_family"), "chip_family");
  row.part_number = text(record, "part_number");
  row.mac = key_text(text_or_null(record, "mac"), "mac");
  const Json& serial = member(record, "serial_number");
  // Called for its throw alone, as serial_column does not look for a NUL. Other JSON needs no such
  // check: dump() writes a NUL inside it as an escape.
  if (serial.is_string()) column_text(serial, "serial_number");
  row.serial_number = serial_column(serial);
  key_text(row.serial_number, "serial_number");
  row.start_time = text(record, "start_time");
  // The time is kept twice: as written, and as ms so that times with different offsets compare
  // rightly.
  row.start_ms = time_ms(record, "start_time");
  row.end_time = text(record, "end_time");
  // Checked and dropped: the row keeps the end time as text only.
  time_ms(record, "end_time");
  row.duration_s = number(record, "duration_s");
  row.verdict = text(record, "verdict");
  if (row.verdict != "PASS" && row.verdict != "FAIL" && row.verdict != "ERROR") {
    wrong("verdict", "is not PASS, FAIL or ERROR");
  }
  // A null leaves both columns empty; an object must hold both texts.
  if (const Json& error = object_or_null(record, "error"); !error.is_null()) {
    row.error_code = text(error, "code");
    row.error_key = key_text(text(error, "key"), "error.key");
  }
  if (const Json& failing = object_or_null(record, "failing_step"); !failing.is_null()) {
    row.failing_key = key_text(text(failing, "key"), "failing_step.key");
    row.failing_message = text(failing, "message");
  }
  row.rf_passes = whole(record, "rf_passes", 0, 2);
  row.rf_items = rf_rows(record);
  // A version 1 record leaves these three columns empty instead of being refused for lacking them.
  if (version.get<long long>() >= 2) {
    row.user = text(record, "user");
    const Json& sha256 = member(record, "sha256");
    if (!sha256.is_object()) wrong("sha256", "is not an object");
    row.settings_sha256 = text_or_null(sha256, "settings");
    row.testflow_sha256 = text_or_null(sha256, "test_flow");
  }
  // Written anew from the parsed record, so the file's spacing and line breaks make no difference
  // when import compares contents. The order of the members does, since ordered_json keeps it.
  row.json = record.dump();
  return row;
}

RecordRow read_record_row(const std::string& path) {
  // Outside the try: a failure to read or parse keeps its own error and is not reworded as "not a
  // test record".
  const Json record = read_record_json(path);
  try {
    RecordRow row = record_row(record);
    row.file_name = std::filesystem::path(path).filename().string();
    return row;
  } catch (const std::exception& error) {
    // nlohmann's own (a number that fits no int, text that is no UTF-8) too
    throw common::FileError(path, 0, std::string("not a test record: ") + error.what());
  }
}

}  // namespace results
