#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serial/pipe_wire.h"

namespace testsupport {

// A device played by a test at the device end of an in-process wire: every
// event from the host goes to the script, on the device's own thread, and
// what the script gives back goes to the host.
class ScriptedDevice {
 public:
  using Script = std::function<std::string(const serial::PipeWire::Event& event)>;

  ScriptedDevice(std::shared_ptr<serial::PipeWire> wire, Script script)
      : wire_(std::move(wire)), script_(std::move(script)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto event = wire_->next_event(std::chrono::milliseconds(20));
        if (!event) continue;
        const std::string answer = script_(*event);
        if (!answer.empty()) wire_->device_write(answer);
      }
    });
  }
  ~ScriptedDevice() { stop(); }
  ScriptedDevice(const ScriptedDevice&) = delete;
  ScriptedDevice& operator=(const ScriptedDevice&) = delete;

  // Ends the device's thread; the script sees no more events.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::shared_ptr<serial::PipeWire>& wire() const { return wire_; }

  // A script for a line-based device: each line the host ends with CR or LF
  // that starts with one of the keys gets that key's text back, the first
  // key that fits; other lines get nothing.
  static Script answer_lines(std::vector<std::pair<std::string, std::string>> answers) {
    return [answers = std::move(answers), line = std::string()](const serial::PipeWire::Event& event) mutable {
      std::string out;
      if (event.kind != serial::PipeWire::Event::Kind::data) return out;
      for (char c : event.data) {
        if (c != '\r' && c != '\n') {
          line += c;
          continue;
        }
        for (const auto& [key, text] : answers) {
          if (!line.empty() && line.rfind(key, 0) == 0) {
            out += text;
            break;
          }
        }
        line.clear();
      }
      return out;
    };
  }

 private:
  std::shared_ptr<serial::PipeWire> wire_;
  Script script_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testsupport
