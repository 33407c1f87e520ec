#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kavtool/protocol.h"
#include "kavtool/slip.h"
#include "kavtool/util.h"
#include "serial/serial_port.h"

namespace kavtool {

// A failed exchange with the ROM boot-loader: no answer, a corrupt or wrong
// answer, or an error status. The message says which command and why.
class KavError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The ROM did not answer at all (every try timed out). A started RAM program
// need not answer MEM_END, so the load tells this apart from an error status.
class KavNoAnswer : public KavError {
 public:
  using KavError::KavError;
};

// What distinguishes one family's ROM: register addresses and where the MAC
// lives. The values are ours; the emulated ROM serves the same.
struct RomTraits {
  const char* chip_name;
  std::uint32_t efuse_rd_reg_base;
  std::uint32_t efuse_base;
  std::uint32_t dr_reg_syscon_base;
  std::uint32_t uart_clkdiv_reg;  // UART divider the ROM set at sync
  int uart_clock_per_crystal;     // the UART clock as a multiple of the crystal
  std::uint32_t security_reg;     // bit 0 secure boot, bit 1 flash encryption
  std::uint32_t mac_lo_reg;       // MAC bytes as the family lays them out
  std::uint32_t mac_hi_reg;
  bool kav100_mac_layout;  // KAV100: high group in mac_hi, low group in mac_lo

  // The chip revision, in the low byte.
  constexpr std::uint32_t revision_reg() const { return dr_reg_syscon_base + 0x80; }
  // KAV200: bit 31 is one of the marks of revision 3.
  constexpr std::uint32_t revision_mark_reg() const { return dr_reg_syscon_base + 0x7C; }
};

// One step of a reset into the boot-loader: DTR and RTS levels, then a wait.
struct ResetStep {
  bool dtr;
  bool rts;
  std::chrono::milliseconds wait;
};

// A way to reset the chip into its boot-loader before synchronising.
struct ResetStrategy {
  std::string name;
  std::vector<ResetStep> steps;  // empty: no reset, synchronise only
};

// A connection to a chip's ROM boot-loader over a serial port; one class per
// family (targets.h). Every exchange has a time-out and bounded retries; a
// wrong, late or missing answer is a KavError, never a hang. An answer counts
// only for the request just sent.
class KavROM {
 public:
  static constexpr int KAV_ROM_BAUD = 115200;
  static constexpr std::size_t KAV_RAM_BLOCK = 0x4000;  // what the ROM takes in one MEM_DATA
  static constexpr std::uint8_t KAV_CHANGE_BAUDRATE = CHANGE_BAUDRATE;
  static constexpr std::uint8_t KAV_WRITE_REG = WRITE_REG;

  // Opens the port at `baud`; a port that cannot be opened throws SerialError.
  KavROM(const RomTraits& traits, const std::string& port_name, int baud = KAV_ROM_BAUD);
  virtual ~KavROM() = default;

  // Register addresses of this family.
  const std::uint32_t EFUSE_RD_REG_BASE;
  const std::uint32_t EFUSE_BASE;
  const std::uint32_t DR_REG_SYSCON_BASE;

  // The download port, also used directly by the station.
  std::unique_ptr<serial::SerialPort> _port;

  virtual std::vector<ResetStrategy> _construct_reset_strategy_sequence(const std::string& mode) const;
  // Resets the chip as the strategy says and synchronises; the error text
  // when the ROM did not answer, nothing when it did.
  virtual std::optional<std::string> _connect_attempt(const ResetStrategy& strategy, const std::string& mode);

  std::uint32_t read_reg(std::uint32_t address);
  void write_reg(std::uint32_t address, std::uint32_t value, std::uint32_t mask = 0xFFFFFFFF,
                 std::uint32_t delay_us = 0);
  std::array<std::uint8_t, 6> read_mac();
  // Whole MHz, from the UART divider the ROM chose for the rate in use.
  int get_crystal_freq();
  std::string get_chip_description();
  bool get_flash_encryption_enabled();
  bool get_secure_boot_enabled();

  void flash_spi_attach(std::uint32_t pins);
  std::uint32_t flash_id();

  void mem_begin(std::uint32_t size, std::uint32_t blocks, std::uint32_t blocksize, std::uint32_t offset);
  void mem_block(const std::string& data, std::uint32_t seq);
  // Throws KavNoAnswer when nothing answered, KavError on an error status.
  void mem_finish(std::uint32_t entrypoint);

  // Sends a command and waits for its answer; gives the answer's value and
  // data (echo word and status bytes removed). Throws KavNoAnswer on
  // time-out, KavError on an error status. The time-out starts once the
  // request's frame has crossed the line.
  std::pair<std::uint32_t, std::string> command(std::uint8_t op, const std::string& data, std::uint32_t chk = 0,
                                                std::chrono::milliseconds timeout = kCommandTimeout);
  // The ROM answers at the old rate, then both sides use the new one.
  void change_baud(int baud);
  void _set_port_baudrate(int baud);
  void flush_input();
  // Frames a raw packet and sends it; no answer is awaited.
  void write(const std::string& packet);

  const RomTraits& traits() const { return traits_; }

  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kCommandTimeout{1000};
  static constexpr int kRetries = 3;

 private:
  // One try: drop what is left of earlier exchanges, send, and wait for the
  // answer to this very request.
  // Drops the answers and noise already received, without asking the port's
  // far end.
  void drop_pending();
  std::optional<Packet> exchange(const Packet& request, std::chrono::milliseconds timeout);
  std::optional<Packet> read_answer(const Packet& request, Clock::time_point deadline);
  // The answer's value and data; throws KavError on an error status.
  static std::pair<std::uint32_t, std::string> accept(const Packet& request, Packet answer);
  bool sync_once();

  const RomTraits traits_;
  SlipDecoder decoder_;
};

}  // namespace kavtool
