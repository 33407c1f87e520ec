#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulated_rom.h"
#include "module_spec.h"
#include "reset_circuit.h"
#include "serial/pipe_wire.h"

namespace modsim {

// One emulated module behind its download port (an in-process serial line):
// the reset circuit, a UART with its own rate (garbage both ways when the
// host's rate is more than 3% off), the ROM boot-loader, and a started RAM
// image. Runs its own thread; every reset, boot, rate change and command is
// kept in its history.
class EmulatedModule : private RomHost {
 public:
  enum class Mode { held_in_reset, rom, image, firmware };

  struct StartedImage {
    std::uint32_t entry = 0;
    std::vector<kavtool::ImageSegment> segments;
  };

  explicit EmulatedModule(ModuleSpec spec, bool paced = false);
  ~EmulatedModule() override;
  EmulatedModule(const EmulatedModule&) = delete;
  EmulatedModule& operator=(const EmulatedModule&) = delete;

  // The device end of the download port (PORT1).
  const std::shared_ptr<serial::PipeWire>& port1() const { return wire_; }
  const ModuleSpec& spec() const { return spec_; }

  Mode mode() const;
  int device_rate() const;
  std::optional<StartedImage> started_image() const;
  // "boot rom", "sync at 115200", "rate 921600", "image started ..." in order.
  std::vector<std::string> history() const;
  // Waits until an entry of the history starts with `prefix`.
  bool wait_for(const std::string& prefix, std::chrono::milliseconds timeout) const;

  // A module's UART garbles what it gets at a rate this far off its own.
  static constexpr double kRateTolerance = 0.03;

 private:
  void run();
  void handle(const serial::PipeWire::Event& event, Clock::time_point now);
  void boot(ResetCircuit::Boot kind);
  bool rates_match() const;
  std::string garble(const std::string& bytes) const;

  // RomHost
  void send(const std::string& bytes) override;
  int uart_rate() const override { return device_rate_; }
  void set_uart_rate(int rate) override;
  void set_uart_rate_later(int rate, std::chrono::microseconds delay) override;
  void start_image(std::uint32_t entry, std::vector<kavtool::ImageSegment> segments) override;
  void note(const std::string& what) override;

  const ModuleSpec spec_;
  std::shared_ptr<serial::PipeWire> wire_;
  ResetCircuit circuit_;
  EmulatedRom rom_;
  // the module thread's own state
  int device_rate_;
  int host_rate_;
  bool dtr_ = false;
  bool rts_ = false;
  std::optional<std::pair<Clock::time_point, int>> pending_rate_;

  mutable std::mutex mutex_;  // guards mode_, started_, history_ and the condition
  mutable std::condition_variable changed_;
  Mode mode_ = Mode::firmware;
  std::optional<StartedImage> started_;
  std::vector<std::string> history_;

  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace modsim
