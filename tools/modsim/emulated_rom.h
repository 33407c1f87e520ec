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
#include "modsim/module_spec.h"

namespace modsim {

// What the ROM needs of the module around it.
class RomHost {
 public:
  virtual ~RomHost() = default;
  virtual void send(const std::string& bytes) = 0;  // to the host, at the UART's rate
  // The same, `delay` later than send would (a late-answer fault).
  virtual void send_later(const std::string& bytes, std::chrono::microseconds delay) = 0;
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
// Strict as a real ROM: nothing but SYNC before synchronisation, no block out
// of sequence, no start after an incomplete download.
class EmulatedRom {
 public:
  // The largest block the ROM takes in one MEM_DATA.
  static constexpr std::uint32_t kMaxBlock = 0x4000;
  // How late the answer to the READ_REG of Faults::late_read_reg comes:
  // beyond the station's one-second exchange time-out.
  static constexpr std::chrono::milliseconds kLateReadDelay{1500};

  EmulatedRom(const ModuleSpec& spec, RomHost& host);

  // A fresh boot: not synchronised, nothing loaded; SYNC answered or not.
  void reset(bool answer_sync = true);
  // Bytes from the host as the ROM's UART received them.
  void feed(const std::string& bytes);
  // Before the first SYNC the ROM follows the host's rate (autobaud).
  bool synced() const { return synced_rate_ != 0; }

 private:
  // One request, dispatched to the command's own handler.
  void handle(const kavtool::Packet& request);
  // Whether the request carries `bytes` of data; answers a bad-data error when not.
  bool has_data(const kavtool::Packet& request, std::size_t bytes);
  void on_sync(const kavtool::Packet& request);
  void on_read_reg(const kavtool::Packet& request);
  void on_write_reg(const kavtool::Packet& request);
  void on_change_baudrate(const kavtool::Packet& request);
  void on_spi_attach(const kavtool::Packet& request);
  void on_flash_id(const kavtool::Packet& request);
  void on_mem_begin(const kavtool::Packet& request);
  void on_mem_data(const kavtool::Packet& request);
  void store_block(const kavtool::Packet& request, const std::string& block, std::uint32_t seq);
  void answer(const kavtool::Packet& request, std::uint32_t value = 0, std::uint8_t error = 0);
  void mem_end(const kavtool::Packet& request);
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
  int reads_ = 0;  // READ_REGs since the boot
  bool flash_attached_ = false;
  // the download in progress
  std::vector<kavtool::ImageSegment> segments_;
  bool begun_ = false;
  std::uint32_t block_size_ = 0;
  std::uint32_t blocks_ = 0;
  std::uint32_t next_seq_ = 0;
  bool short_segment_ = false;  // a segment was begun again before its last block
};

}  // namespace modsim
