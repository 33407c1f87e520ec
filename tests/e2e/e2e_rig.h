#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "rig/demo_station.h"
#include "rig/report_files.h"
#include "rig/status_link.h"
#include "rig/verdict_watch.h"
#include "support/temp_dir.h"
#include "support/timing.h"

namespace e2e {

namespace fs = std::filesystem;

// kav-station and kav-modsim as programs in a scratch directory, driven
// only through the status service, as a line controller drives a station.
class StationRun {
 public:
  // `scenario`: the emulator's scenario; `part`: the part under test (empty:
  // the demo configuration's); `prepare` changes the working directory.
  StationRun(const nlohmann::json& scenario, const std::string& part, bool auto_start,
             std::function<void(const fs::path&)> prepare = {})
      : auto_start_(auto_start),
        station_({dir_.path(), dir_.write("scenario.json", scenario.dump(2)), part, auto_start, false, "offscreen",
                  std::move(prepare)}) {
    station_.start();
    link_ = std::make_unique<demo::StatusLink>(station_.status_port());
    watch_ = std::make_unique<demo::VerdictWatch>(*link_);
  }

  // Starts all four slots and waits for `wanted` verdicts of each (without
  // auto start a slot is started again after each verdict); the test fails
  // (and ends its wait) when they do not come within `limit`.
  void start_and_wait(const std::array<int, 4>& wanted, std::chrono::seconds limit = std::chrono::seconds(120)) {
    link_->start_all();
    const bool complete = watch_->wait_for(wanted, testsupport::within(limit), !auto_start_);
    ASSERT_TRUE(complete) << "verdicts seen: " << verdicts_text() << "\nstation output:\n" << station_tail();
  }

  std::vector<std::string> statuses(int slot) const {
    std::vector<std::string> found;
    for (const auto& verdict : watch_->of_slot(slot)) found.push_back(verdict.status);
    return found;
  }
  std::vector<std::string> macs(int slot) const {
    std::vector<std::string> found;
    for (const auto& verdict : watch_->of_slot(slot)) found.push_back(verdict.mac);
    return found;
  }
  std::vector<demo::ReportFile> reports() const { return demo::report_files(station_.workdir()); }
  fs::path workdir() const { return station_.workdir(); }
  // The report of the module with that MAC; null when it left none.
  std::unique_ptr<demo::ReportFile> report_of(const std::string& mac) const {
    for (const auto& report : reports())
      if (report.mac == mac) return std::make_unique<demo::ReportFile>(report);
    return nullptr;
  }
  // Every file below logs/, relative to it.
  std::vector<std::string> log_tree() const {
    std::vector<std::string> files;
    const fs::path logs = station_.workdir() / "logs";
    if (!fs::exists(logs)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(logs))
      if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), logs).generic_string());
    std::sort(files.begin(), files.end());
    return files;
  }
  std::string station_output() const { return read(station_.station_output()); }
  std::string verdicts_text() const {
    std::string text;
    for (const auto& verdict : watch_->verdicts())
      text += "slot " + std::to_string(verdict.slot) + " " + verdict.status + " " + verdict.mac + "; ";
    return text;
  }
  // Stops the station and the emulator and starts them again in the same
  // working directory, as after a power cut of the line PC.
  void restart() {
    watch_.reset();
    link_.reset();
    station_.stop();
    station_.start();
    link_ = std::make_unique<demo::StatusLink>(station_.status_port());
    watch_ = std::make_unique<demo::VerdictWatch>(*link_);
  }
  demo::StatusLink& link() { return *link_; }
  const demo::DemoStation& station() const { return station_; }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string station_tail() const {
    const std::string text = station_output();
    return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
  }

  testsupport::TempDir dir_;
  bool auto_start_;
  demo::DemoStation station_;
  std::unique_ptr<demo::StatusLink> link_;
  std::unique_ptr<demo::VerdictWatch> watch_;
};

// The MAC the emulator gives the module at `place` (1, 2, ...) of a slot's queue.
inline std::string mac_of(int slot, int place) {
  char text[16];
  std::snprintf(text, sizeof text, "240AC4%02X00%02X", slot, place);
  return text;
}

// The report's lines without their CR LF ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

inline bool has_line(const std::string& text, const std::string& line) {
  const auto lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace e2e
