#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/kav_test.h"
#include "engine/station_config.h"
#include "support/station_workdir.h"
#include "support/timing.h"

namespace slotrig {

// The window's side of a slot thread for a test: the pane's lines in order
// (without the time prefix), and the MACs stored for the status store.
class RecordingWindow : public engine::PrintSink, public engine::Frame {
 public:
  void write(const std::string& line, const std::string& err) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line + err);
    changed_.notify_all();
  }
  std::string pcName() const override { return "TESTPC"; }
  std::string factory_test_tool_ver() const override { return engine::kFactoryTestToolVer; }
  std::string operator_name(const std::string& slot) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return operator_ ? *operator_ : engine::Frame::operator_name(slot);
  }
  void set_operator(std::string name) {
    std::lock_guard<std::mutex> lock(mutex_);
    operator_ = std::move(name);
  }
  void update_global_kav_mac(const std::string& mac, const std::string& slot) override {
    std::lock_guard<std::mutex> lock(mutex_);
    macs_.push_back(slot + ":" + mac);
  }
  std::optional<std::string> serial_number(const std::string& slot) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = serial_numbers_.find(slot);
    if (found == serial_numbers_.end()) return std::nullopt;
    return found->second;
  }
  void record_written(const std::string& path) override {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(path);
      hook = after_record_;
    }
    if (hook) hook(path);
  }
  // Called on the slot thread after each record file is handed over: a
  // point between two modules where a test can change what the next sees.
  void after_record(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    after_record_ = std::move(hook);
  }
  // Answers the slot's retest count; none (not counted) when unset.
  void on_attempts(std::function<std::optional<int>(const results::TestRecord&)> count) {
    std::lock_guard<std::mutex> lock(mutex_);
    attempts_ = std::move(count);
  }
  std::optional<int> attempts(const results::TestRecord& record) override {
    std::function<std::optional<int>(const results::TestRecord&)> count;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      count = attempts_;
    }
    return count ? count(record) : std::nullopt;
  }
  void station_fault(const std::string& slot, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(slot + ":" + text);
  }
  // The record files handed over, and the station faults told, in order.
  std::vector<std::string> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  std::vector<std::string> faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
  }
  // The JSON text the status store holds as the slot's serial number.
  void set_serial_number(const std::string& slot, std::string json) {
    std::lock_guard<std::mutex> lock(mutex_);
    serial_numbers_[slot] = std::move(json);
  }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<std::string> macs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return macs_;
  }
  std::size_t count(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
  }
  // Waits until `line` was written `times` times.
  bool wait_for(const std::string& line, std::chrono::milliseconds timeout, std::size_t times = 1) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, testsupport::within(timeout), [&] {
      return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line)) >= times;
    });
  }
  std::string text() const {
    std::ostringstream out;
    for (const std::string& line : lines()) out << line << '\n';
    return out.str();
  }

 private:
  mutable std::mutex mutex_;  // guards the lists
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::string> macs_;
  std::vector<std::string> records_;
  std::vector<std::string> faults_;
  std::map<std::string, std::string> serial_numbers_;
  std::optional<std::string> operator_;  // the window's own when unset
  std::function<void(const std::string&)> after_record_;
  std::function<std::optional<int>(const results::TestRecord&)> attempts_;
};

// One slot of a station: its working directory's configuration as the
// start-up reads it, and the slot thread made from it as the window makes it.
class Slot {
 public:
  Slot(testrig::StationWorkdir& workdir, int number, std::mutex& rfmutex,
       std::chrono::milliseconds rename_limit = engine::SlotFiles::kRenameLimit)
      : Slot(workdir.path(), number, rfmutex, rename_limit) {}
  // A working directory set up elsewhere (copied, say).
  Slot(const std::filesystem::path& workdir, int number, std::mutex& rfmutex,
       std::chrono::milliseconds rename_limit = engine::SlotFiles::kRenameLimit) {
    std::ostringstream console;
    engine::StationConfig config = engine::load_station_config(workdir, console);
    config.dut_config["common_conf"].set("dut_num", std::to_string(number));
    dutconfig.replace(config.dut_config);
    testflow.replace(config.test_flow);
    thread =
        std::make_unique<engine::kav_testThread>(window, dutconfig, testflow, rfmutex, window, workdir, rename_limit);
  }
  ~Slot() {
    if (thread && thread->isRunning()) {
      Q_EMIT thread->SIGNAL_STOP();
      thread->wait();
    }
  }

  // Runs the thread until it ends; false when it did not end in time.
  bool run(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    thread->start();
    return thread->wait(static_cast<unsigned long>(testsupport::within(timeout).count()));
  }

  RecordingWindow window;
  engine::SharedSettings dutconfig;
  engine::SharedTestFlow testflow;
  std::unique_ptr<engine::kav_testThread> thread;
};

}  // namespace slotrig
