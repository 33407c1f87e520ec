/*
 * Each record counts in the tally and, unless it is a refusal, is noted in unstored_ before the
 * writer gets its file; the note goes when the writer reports the record stored. A count of a
 * module's tests joins those notes with the ids the database gives, so a record counts on either
 * side of its storing. One mutex guards the tally and the notes, as the writer's callback changes
 * the notes from its own thread.
 */
#include "console/station_results.h"

#include "common/config_file_handle.h"
#include "common/errors.h"
#include "results/attempts.h"
#include "results/record_reader.h"
#include "results/record_writer.h"
#include "results/results_url.h"

namespace console {

namespace fs = std::filesystem;

namespace {

// An absolute SQLite path and any other kind of database keep the setting's text as it stands.
// With the working directory /srv/st, a relative ../db/r.db becomes sqlite:/srv/db/r.db.
std::string database_url(const fs::path& workdir, const common::Settings& dut_config) {
  const std::string* setting = common::find_setting(dut_config, "common_conf", "results_db");
  std::string url = setting ? *setting : std::string();
  const results::ResultsUrl parsed = results::parse_results_url(url);
  if (parsed.kind == results::ResultsUrl::Kind::sqlite && fs::path(parsed.path).is_relative())
    url = "sqlite:" + (workdir / parsed.path).lexically_normal().string();
  return url;
}

}  // namespace

StationResults::StationResults(const fs::path& workdir, const common::Settings& dut_config,
                               std::function<void(bool up, const std::string& why)> on_link)
    : workdir_(workdir), db_url_(database_url(workdir, dut_config)) {
  results::RecordWriter::Options options;
  options.on_link = std::move(on_link);
  options.url = db_url_;
  options.record_dir = (workdir_ / "record").lexically_normal().string();
  // Runs on the writer's thread, hence the lock. Erasing a name that has no note, such as a
  // refusal's, does nothing.
  options.on_stored = [this](const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& name : names) unstored_.erase(name);
  };
  lookup_ = std::make_unique<results::AttemptLookup>(results::parse_results_url(db_url_));
  writer_ = std::make_unique<results::RecordWriter>(options);
}

// Members are destroyed in reverse order of declaration, so unstored_ and mutex_ would otherwise
// be gone before writer_, which is declared above them.
StationResults::~StationResults() {
  writer_.reset();  // its thread calls back into unstored_
}

void StationResults::record_written(const std::string& path) {
  const fs::path file = workdir_ / path;
  try {
    // The file is read before the lock is taken, so a slow disk does not hold up the threads that
    // ask for figures.
    const results::RecordRow row = results::read_record_row(file.string());
    std::lock_guard<std::mutex> lock(mutex_);
    tally_.add(row);
    // before the writer can have stored it
    if (!results::is_refusal(row.failing_key))
      unstored_[row.file_name] = {row.record_id, row.mac, results::module_serial(row.serial_number)};
  } catch (const common::FileError&) {
    // the writer moves it aside and says why
  }
  // Stands after the try block, so an unreadable file reaches the writer too, and after the lock
  // is released.
  writer_->submit(file.string());
}

std::optional<int> StationResults::attempts(const results::ModuleKeys& keys, std::chrono::milliseconds bound) {
  const auto matches = [&](const std::optional<std::string>& key, const std::optional<std::string>& wanted) {
    // Both sides must have the key: two missing MACs are no match, or every record without one
    // would count for every module without one.
    return key && wanted && *key == *wanted;
  };
  // taken before the query: a record the writer stores meanwhile is either
  // still here or already committed when the query starts
  std::vector<std::string> unstored;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [name, record] : unstored_) {
      if (matches(record.mac, keys.mac) || matches(record.serial_number, keys.serial_number))
        unstored.push_back(record.record_id);
    }
  }
  // The mutex is free again by now, so a query that takes the whole of `bound` blocks neither
  // record_written nor the writer's callback.
  std::optional<std::unordered_set<std::string>> ids = lookup_->stored(keys, bound);
  if (!ids) return std::nullopt;
  // The set drops duplicates: stored ids {a, b} and noted ids {b, c} make 3 tests, not 4.
  ids->insert(unstored.begin(), unstored.end());
  return static_cast<int>(ids->size());
}

long long StationResults::record_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tally_.records();
}

results::YieldFigures StationResults::figures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tally_.figures();
}

results::RfFigures StationResults::rf_item(const std::string& item) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tally_.rf_item(item);
}

std::vector<std::string> StationResults::rf_items() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tally_.rf_items();
}

std::size_t StationResults::values_held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tally_.values_held();
}

}  // namespace console
