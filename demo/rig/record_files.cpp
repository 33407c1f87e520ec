/*
 * Collects the JSON records under the working directory's record folder as a list ordered by time
 * of writing. A file that cannot be read, is nested too deeply, is not valid JSON or has no whole
 * number as its slot is skipped, so one bad record does not hide the others. Missing text fields
 * become empty strings.
 */
#include "rig/record_files.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/file_util.h"
#include "common/json_depth.h"

namespace demo {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxRecordFile = 4u << 20;

std::string text_of(const nlohmann::json& json, const char* key) {
  const auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "RF TEST FIELDS:" and "--<tx test fail\nend test sequence>--" give
// "RF TEST --<tx test fail".
std::string step_text(const nlohmann::json& step) {
  if (!step.is_object()) return {};
  std::string key = text_of(step, "key");
  const std::string tail = " FIELDS:";
  // "RF TEST FIELDS:" has 15 characters and the tail 8, which leaves the 7 of "RF TEST".
  if (key.size() >= tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0)
    key.resize(key.size() - tail.size());
  std::string message = text_of(step, "message");
  message = message.substr(0, message.find('\n'));
  return key.empty() ? message : message.empty() ? key : key + " " + message;
}

}  // namespace

std::vector<RecordFile> record_files(const fs::path& workdir) {
  std::vector<RecordFile> records;
  std::error_code error;
  // With the error code form a missing record folder gives an empty list instead of an exception.
  for (fs::directory_iterator it(workdir / "record", error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".json" || !it->is_regular_file(error)) continue;
    std::string text;
    try {
      text = common::read_file(it->path().string(), kMaxRecordFile);
    } catch (const std::exception&) {
      continue;
    }
    if (common::json_too_deep_line(text) != 0) continue;
    // With exceptions off, invalid text gives a discarded value, which the is_object test below
    // rejects.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object() || !json.contains("slot") || !json["slot"].is_number_integer()) continue;
    RecordFile record;
    record.path = it->path();
    record.slot = json["slot"].get<int>();
    record.mac = text_of(json, "mac");
    record.verdict = text_of(json, "verdict");
    if (json.contains("failing_step")) record.failing_step = step_text(json["failing_step"]);
    // File times use another clock than the verdicts' wall time. The file's age is measured on the
    // file clock and taken off the system clock's present time: a file 5 s old gets now minus 5 s.
    record.written =
        std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                               fs::file_time_type::clock::now() - it->last_write_time(error));
    records.push_back(std::move(record));
  }
  // Callers that keep the last match rely on this order to get the newest record.
  std::sort(records.begin(), records.end(),
            [](const RecordFile& a, const RecordFile& b) { return a.written < b.written; });
  return records;
}

}  // namespace demo
