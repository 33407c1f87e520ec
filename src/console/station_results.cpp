#include "console/station_results.h"

#include <fstream>

#include "common/config_file_handle.h"
#include "results/record_writer.h"
#include "results/results_url.h"

namespace console {

namespace fs = std::filesystem;

namespace {

std::string database_url(const fs::path& workdir, const common::Settings& dut_config) {
  const std::string* setting = common::find_setting(dut_config, "common_conf", "results_db");
  std::string url = setting ? *setting : std::string();
  const results::ResultsUrl parsed = results::parse_results_url(url);
  if (parsed.kind == results::ResultsUrl::Kind::sqlite && fs::path(parsed.path).is_relative())
    url = "sqlite:" + (workdir / parsed.path).lexically_normal().string();
  return url;
}

}  // namespace

StationResults::StationResults(const fs::path& workdir, const common::Settings& dut_config)
    : workdir_(workdir), db_url_(database_url(workdir, dut_config)) {
  results::RecordWriter::Options options;
  options.url = db_url_;
  options.record_dir = (workdir_ / "record").lexically_normal().string();
  writer_ = std::make_unique<results::RecordWriter>(options);
}

StationResults::~StationResults() = default;

void StationResults::record_written(const std::string& path) {
  const fs::path file = workdir_ / path;
  writer_->submit(file.string());
  std::ifstream in(file);
  nlohmann::ordered_json record = nlohmann::ordered_json::parse(in, nullptr, false);
  if (record.is_discarded()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(std::move(record));
}

std::vector<nlohmann::ordered_json> StationResults::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

}  // namespace console
