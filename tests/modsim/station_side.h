#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "chip/families.h"
#include "kavtool/targets.h"
#include "serial/pipe_port.h"
#include "slot.h"

// What the station does to a slot, step by step, on its PORT1: sync, load a
// RAM test image, talk to it at its command rate.
class StationSide {
 public:
  StationSide(modsim::EmulatedSlot& slot, const std::string& family) : slot_(slot), family_(family) {
    static std::atomic<int> count{0};
    name_ = "station-side-" + std::to_string(++count);
    serial::register_pipe(name_, slot.port1());
    rom = chip::make_rom(family, "pipe://" + name_);
  }
  ~StationSide() { serial::unregister_pipe(name_); }

  bool sync() {
    const auto strategies = rom->_construct_reset_strategy_sequence("default_reset");
    return !rom->_connect_attempt(strategies.front(), "default_reset");
  }

  // Loads a small image for `image_family` and waits until the image listens.
  void load_image(const std::string& image_family, int command_baud = 115200) {
    const std::uint32_t base = modsim::image_entry_base(image_family);
    rom->mem_begin(4, 1, kavtool::KavROM::KAV_RAM_BLOCK, base);
    rom->mem_block("code", 0);
    rom->mem_finish(base);
    rom->_port->set_baudrate(115200);
    rom->_port->set_timeout(std::chrono::milliseconds(300));
    startup = rom->_port->read(4096);
    rom->_port->set_baudrate(command_baud);
    rom->_port->reset_input_buffer();
  }

  void send(const std::string& text) { rom->_port->write(text); }

  // Lines until one contains `flag` or a second of silence.
  std::vector<std::string> lines_until(const std::string& flag) {
    rom->_port->set_timeout(std::chrono::milliseconds(1000));
    std::vector<std::string> lines;
    while (true) {
      std::string line = rom->_port->readline();
      if (line.empty()) return lines;
      lines.push_back(line);
      if (line.find(flag) != std::string::npos) return lines;
    }
  }

  // A download reset as the module-removal wait does it, and what it hears.
  std::string reset_and_listen(int rate) {
    auto& port = *rom->_port;
    port.set_baudrate(rate);
    port.set_dtr(false);
    port.set_rts(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port.set_dtr(true);
    port.set_rts(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port.set_dtr(false);
    port.set_timeout(std::chrono::milliseconds(300));
    return port.read(100);
  }

  std::unique_ptr<kavtool::KavROM> rom;
  std::string startup;

 private:
  modsim::EmulatedSlot& slot_;
  std::string family_;
  std::string name_;
};
