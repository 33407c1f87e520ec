#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kavtool/bin_image.h"
#include "kavtool/protocol.h"
#include "kavtool/slip.h"
#include "module_spec.h"

namespace modsim {

// What the ROM needs of the module around it.
class RomHost {
 public:
  virtual ~RomHost() = default;
  virtual void send(const std::string& bytes) = 0;  // to the host, at the UART's rate
  virtual int uart_rate() const = 0;
  virtual void set_uart_rate(int rate) = 0;
  virtual void set_uart_rate_later(int rate, std::chrono::microseconds delay) = 0;
  virtual void start_image(std::uint32_t entry, std::vector<kavtool::ImageSegment> segments) = 0;
  virtual void note(const std::string& what) = 0;  // for the module's history
  // The line to the station goes away (a fault during the RAM load).
  virtual void drop_connection() = 0;
};

// The ROM boot-loader's side of the protocol: answers SYNC, register reads
// and writes, rate changes, flash attach and id, and takes a RAM download.
class EmulatedRom {
 public:
  EmulatedRom(const ModuleSpec& spec, RomHost& host);

  // A fresh boot: not synchronised, nothing loaded; SYNC answered or not.
  void reset(bool answer_sync = true);
  // Bytes from the host as the ROM's UART received them.
  void feed(const std::string& bytes);
  // Before the first SYNC the ROM follows the host's rate (autobaud).
  bool synced() const { return synced_rate_ != 0; }

 private:
  void handle(const kavtool::Packet& request);
  void answer(std::uint8_t command, std::uint32_t value = 0, std::uint8_t error = 0, const std::string& data = {});
  std::uint32_t read_register(std::uint32_t address) const;

  const ModuleSpec& spec_;
  RomHost& host_;
  std::map<std::uint32_t, std::uint32_t> registers_;
  kavtool::SlipDecoder decoder_;
  int synced_rate_ = 0;
  bool answer_sync_ = true;
  bool silent_ = false;  // after a dropped connection, until the next boot
  int blocks_stored_ = 0;
  int answers_ = 0;
  bool flash_attached_ = false;
  // the download in progress
  std::vector<kavtool::ImageSegment> segments_;
  bool begun_ = false;
  std::uint32_t block_size_ = 0;
  std::uint32_t blocks_ = 0;
  std::uint32_t next_seq_ = 0;
};

}  // namespace modsim
