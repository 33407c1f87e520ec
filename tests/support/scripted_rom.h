#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kavtool/protocol.h"
#include "kavtool/slip.h"
#include "serial/pipe_port.h"
#include "support/scripted_device.h"

namespace testsupport {

// A ROM boot-loader played by a test on an in-process line registered as
// "pipe://NAME": every request the host sends goes to the script, and the
// script's bytes go back on the line.
class ScriptedRom {
 public:
  using Script = std::function<std::string(const kavtool::Packet& request)>;

  ScriptedRom(std::string name, Script script, bool paced = false)
      : name_(std::move(name)),
        wire_(std::make_shared<serial::PipeWire>(paced)),
        script_(std::move(script)),
        device_(wire_, [this](const serial::PipeWire::Event& event) { return answer_requests(event); }) {
    serial::register_pipe(name_, wire_);
  }
  ~ScriptedRom() {
    device_.stop();
    wire_->shutdown_device();
    serial::unregister_pipe(name_);
  }
  ScriptedRom(const ScriptedRom&) = delete;
  ScriptedRom& operator=(const ScriptedRom&) = delete;

  std::string port() const { return std::string(serial::kPipeScheme) + name_; }
  int requests() const { return requests_; }

  // One framed answer: the echo word when given, then the status bytes.
  static std::string answer(std::uint8_t command, std::optional<std::uint32_t> echo, std::uint32_t value = 0,
                            std::uint8_t error = 0) {
    std::string body;
    if (echo) kavtool::put_u32(body, *echo);
    body += static_cast<char>(error ? 1 : 0);
    body += static_cast<char>(error);
    return kavtool::slip_encode(kavtool::encode_packet({kavtool::kAnswer, command, value, body}));
  }

 private:
  std::string answer_requests(const serial::PipeWire::Event& event) {
    std::string answers;
    if (event.kind != serial::PipeWire::Event::Kind::data) return answers;
    decoder_.feed(event.data);
    while (auto frame = decoder_.next_frame()) {
      auto packet = kavtool::decode_packet(*frame);
      if (!packet || packet->direction != kavtool::kRequest) continue;
      ++requests_;
      answers += script_(*packet);
    }
    return answers;
  }

  std::string name_;
  std::shared_ptr<serial::PipeWire> wire_;
  Script script_;
  kavtool::SlipDecoder decoder_;  // the device thread's own
  std::atomic<int> requests_{0};
  ScriptedDevice device_;
};

}  // namespace testsupport
