#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modsim/emulated_rom.h"
#include "modsim/module_spec.h"
#include "modsim/reset_circuit.h"
#include "serial/pipe_wire.h"

namespace modsim {

// One fixture position: its queue of modules and how the operator swaps them.
struct SlotSpec {
  std::vector<ModuleSpec> modules;
  // A module, tested or failed, is taken out after this many download resets
  // in a row that no SYNC request follows (the station's wait for its
  // removal); the next one goes in after the pause. A SYNC starts the count
  // again. The station's own synchronisation makes one such reset before
  // its first attempt, so below 2 a module may go out while it is tested.
  int removal_resets = 2;
  std::chrono::milliseconds insert_pause{1000};
  // After the last module the queue starts again from the first, its places
  // counting on (3, 4, ... after a queue of two), so a soak never runs dry.
  bool repeat = false;
};

// One emulated fixture slot behind its two serial lines: PORT1 (reset
// lines, ROM boot-loader, RAM test image, optionally firmware) and PORT2 (the
// firmware console). Models the reset circuit, UARTs with their own rates
// (garbage both ways when the host's rate is more than 3% off), the ROM, the
// started RAM test image (RF self-test, GPIO), the firmware, the module
// queue and every fault of ModuleSpec. Runs its own thread; keeps a history
// of resets, boots, rates, commands and swaps.
class EmulatedSlot {
 public:
  enum class Mode { empty, held_in_reset, rom, image, firmware, dead };

  struct StartedImage {
    std::uint32_t entry = 0;
    std::vector<kavtool::ImageSegment> segments;
  };

  using Observer = std::function<void(const std::string&)>;

  // The observer, if given, sees every history entry from the first one on
  // (the first module goes in as the slot's thread starts).
  explicit EmulatedSlot(SlotSpec spec, bool paced = false, Observer observer = {});
  // One module that stays in.
  explicit EmulatedSlot(ModuleSpec module, bool paced = false);
  ~EmulatedSlot();
  EmulatedSlot(const EmulatedSlot&) = delete;
  EmulatedSlot& operator=(const EmulatedSlot&) = delete;

  const std::shared_ptr<serial::PipeWire>& port1() const { return port1_; }
  const std::shared_ptr<serial::PipeWire>& port2() const { return port2_; }

  Mode mode() const;
  int device_rate() const;  // PORT1's UART
  // The module in the fixture, if any.
  std::optional<ModuleSpec> module_spec() const;
  std::optional<StartedImage> started_image() const;
  // "reset", "boot rom", "sync at 115200", "rate 921600", "image started ...",
  // "module 2 out", ... in order. The observer also sees, before each entry,
  // what moved on each port since the one before (bytes each way and the
  // host's rate), and how the RF self-test output is paced: the line time
  // of a run can be told from its log alone.
  std::vector<std::string> history() const;
  // Waits until an entry of the history starts with `prefix`.
  bool wait_for(const std::string& prefix, std::chrono::milliseconds timeout) const;
  // Called (on the slot's thread) when a fault drops the connection of a port.
  void set_drop_handler(std::function<void(int port)> handler);
  // Every history entry as it happens (for a log file), with the slot's thread.
  void set_observer(Observer observer);

  static constexpr double kRateTolerance = 0.03;

 private:
  struct Occupant;
  class Host;
  struct Scheduled {
    int port;
    std::string bytes;
    std::optional<int> rate;  // set PORT1's UART rate instead of sending
    std::uint64_t generation;
  };

  void run();
  void serve();
  // Boots, rate changes and output whose time has come.
  void run_due(Clock::time_point now);
  // When the next of them is due, a second from now at the latest.
  Clock::time_point next_wake(Clock::time_point now) const;
  // One event of a port's wire, dispatched by its kind.
  void handle(int port, const serial::PipeWire::Event& event);
  void on_reset_line(const serial::PipeWire::Event& event);
  // Bytes from the host for the ROM, the RAM test image or the firmware.
  void on_data(int port, const std::string& data);
  // Notes a SYNC request in what the ROM hears after a download boot.
  void watch_for_sync(const std::string& data);
  void handle_lines(int port, const std::string& data);
  void on_line(int port, const std::string& line);
  void boot(ResetCircuit::Boot kind, Clock::time_point now);
  void insert_next(Clock::time_point now);
  bool more_modules() const;
  void take_out(Clock::time_point now);
  void schedule(int port, std::string bytes, std::chrono::microseconds after, std::optional<int> rate = {});
  void emit(int port, const std::string& bytes);
  void set_port1_rate(int rate);
  void set_mode(Mode mode);
  void note(const std::string& what);
  // A line for the observer only, not the history.
  void tell_observer(const std::string& what);
  // Tells the observer the bytes counted since the last call, per port.
  void flush_traffic();
  void start_image(std::uint32_t entry, std::vector<kavtool::ImageSegment> segments);
  void boot_firmware();
  bool rates_match(int port) const;
  static std::string garble(const std::string& bytes);

  const SlotSpec spec_;
  std::shared_ptr<serial::PipeWire> port1_;
  std::shared_ptr<serial::PipeWire> port2_;
  std::unique_ptr<Host> host_;

  // the slot thread's own state
  ResetCircuit circuit_;
  std::unique_ptr<Occupant> occupant_;
  std::size_t next_module_ = 0;
  std::optional<Clock::time_point> insert_at_;
  int host_rate_[3] = {0, 0, 0};
  int port2_rate_ = 115200;
  bool dtr_ = false;
  bool rts_ = false;
  std::string line_[3];  // partial input lines per port
  std::multimap<Clock::time_point, Scheduled> scheduled_;
  std::uint64_t generation_ = 0;  // a reset forgets what was scheduled before it
  // bytes on each port since the last flush_traffic(), at host_rate_
  std::size_t to_module_[3] = {0, 0, 0};
  std::size_t from_module_[3] = {0, 0, 0};
  std::optional<std::pair<Clock::time_point, int>> pending_rate_;

  mutable std::mutex mutex_;  // guards the fields below and wake_
  mutable std::condition_variable changed_;
  Mode mode_ = Mode::empty;
  int device_rate_ = 115200;
  std::optional<ModuleSpec> current_;
  std::optional<StartedImage> started_;
  std::vector<std::string> history_;
  std::function<void(int)> drop_handler_;
  Observer observer_;
  bool wake_ = false;
  std::condition_variable wake_cv_;

  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace modsim
