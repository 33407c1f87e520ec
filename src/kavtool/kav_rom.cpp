#include "kavtool/kav_rom.h"

#include <cmath>
#include <thread>

#include "common/numbers.h"
#include "serial/port_factory.h"

namespace kavtool {

namespace {

using namespace std::chrono_literals;

std::string words(std::initializer_list<std::uint32_t> values) {
  std::string out;
  for (std::uint32_t value : values) put_u32(out, value);
  return out;
}

// Restores a port's read time-out when a ROM exchange is done with it.
class TimeoutGuard {
 public:
  explicit TimeoutGuard(serial::SerialPort& port) : port_(port), saved_(port.timeout()) {}
  ~TimeoutGuard() { port_.set_timeout(saved_); }

 private:
  serial::SerialPort& port_;
  serial::Millis saved_;
};

}  // namespace

KavROM::KavROM(const RomTraits& traits, const std::string& port_name, int baud)
    : EFUSE_RD_REG_BASE(traits.efuse_rd_reg_base),
      EFUSE_BASE(traits.efuse_base),
      DR_REG_SYSCON_BASE(traits.dr_reg_syscon_base),
      _port(serial::open_port(port_name, baud)),
      traits_(traits) {}

std::vector<ResetStrategy> KavROM::_construct_reset_strategy_sequence(const std::string& mode) const {
  // EN low while RTS is asserted and DTR is not; IO0 low while DTR is
  // asserted and RTS is not. Hold EN low, release it with IO0 low, then let
  // IO0 go once the ROM has latched the boot mode.
  auto classic = [](const std::string& name, std::chrono::milliseconds boot_wait) {
    return ResetStrategy{name, {{false, true, 100ms}, {true, false, boot_wait}, {false, false, 0ms}}};
  };
  if (mode == "default_reset") return {classic("classic reset", 50ms), classic("classic reset, slow boot", 400ms)};
  if (mode == "no_reset") return {ResetStrategy{"no reset", {}}};
  return {};
}

std::optional<std::string> KavROM::_connect_attempt(const ResetStrategy& strategy, const std::string&) {
  try {
    for (const ResetStep& step : strategy.steps) {
      _port->set_dtr_rts(step.dtr, step.rts);
      std::this_thread::sleep_for(step.wait);
    }
    // each SYNC drops what came before it: boot text, answers to earlier tries
    for (int attempt = 0; attempt < 7; ++attempt) {
      if (sync_once()) return std::nullopt;
    }
    return std::string("no answer to SYNC from the ROM on ") + _port->name();
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
}

bool KavROM::sync_once() {
  std::string payload = "\x07\x07\x12\x20";
  payload.append(32, '\x55');
  auto answer = exchange(Packet{kRequest, SYNC, 0, payload}, 100ms);
  return answer && answer->data.size() >= 2 && answer->data[answer->data.size() - 2] == 0;
}

std::optional<Packet> KavROM::exchange(const Packet& request, std::chrono::milliseconds timeout) {
  const std::string frame = slip_encode(encode_packet(request));
  // an answer left from an earlier try must not pass for this one
  drop_pending();
  _port->write(frame);
  // the frame has to cross the line (10 bits a byte) before the ROM can answer
  const auto on_line =
      std::chrono::microseconds(frame.size() * 10'000'000 / static_cast<std::size_t>(_port->baudrate()));
  return read_answer(request, Clock::now() + on_line + timeout);
}

std::optional<Packet> KavROM::read_answer(const Packet& request, Clock::time_point deadline) {
  TimeoutGuard guard(*_port);
  const auto echo = request_echo(request);
  auto belongs = [&](const Packet& answer) {
    if (answer.direction != kAnswer || answer.command != request.command) return false;
    if (!echo) return true;
    return answer.data.size() >= kEchoSize + 2 && get_u32(answer.data, 0) == *echo;
  };
  while (true) {
    while (auto frame = decoder_.next_frame()) {
      auto packet = decode_packet(*frame);
      // anything else is noise or a late answer to another request
      if (packet && belongs(*packet)) return packet;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return std::nullopt;
    _port->set_timeout(left);
    std::string chunk = _port->read(1);
    if (chunk.empty()) return std::nullopt;
    _port->set_timeout(0ms);
    chunk += _port->read(1 << 16);
    decoder_.feed(chunk);
  }
}

std::pair<std::uint32_t, std::string> KavROM::accept(const Packet& request, Packet answer) {
  std::string& body = answer.data;
  if (request_echo(request)) body.erase(0, kEchoSize);
  if (body.size() < 2) throw KavError(command_name(request.command) + ": answer without status");
  const auto status = static_cast<std::uint8_t>(body[body.size() - 2]);
  const auto error = static_cast<std::uint8_t>(body[body.size() - 1]);
  if (status != 0) {
    throw KavError(command_name(request.command) + " failed: ROM error " + common::hex_text(error, 2));
  }
  body.resize(body.size() - 2);
  return {answer.value, body};
}

std::pair<std::uint32_t, std::string> KavROM::command(std::uint8_t op, const std::string& data, std::uint32_t chk,
                                                      std::chrono::milliseconds timeout) {
  const Packet request{kRequest, op, chk, data};
  for (int attempt = 0; attempt < kRetries; ++attempt) {
    if (auto answer = exchange(request, timeout)) return accept(request, *answer);
  }
  throw KavNoAnswer("no answer from the ROM to " + command_name(op) + " after " + std::to_string(kRetries) +
                    " tries on " + _port->name());
}

std::uint32_t KavROM::read_reg(std::uint32_t address) {
  return command(READ_REG, words({address})).first;
}

void KavROM::write_reg(std::uint32_t address, std::uint32_t value, std::uint32_t mask, std::uint32_t delay_us) {
  command(WRITE_REG, words({address, value, mask, delay_us}));
}

std::array<std::uint8_t, 6> KavROM::read_mac() {
  const std::uint32_t lo = read_reg(traits_.mac_lo_reg);
  const std::uint32_t hi = read_reg(traits_.mac_hi_reg);
  auto byte = [](std::uint32_t word, int shift) { return static_cast<std::uint8_t>(word >> shift); };
  if (traits_.kav100_mac_layout) {
    return {byte(hi, 0), byte(hi, 8), byte(hi, 16), byte(lo, 0), byte(lo, 8), byte(lo, 16)};
  }
  return {byte(hi, 8), byte(hi, 0), byte(lo, 24), byte(lo, 16), byte(lo, 8), byte(lo, 0)};
}

int KavROM::get_crystal_freq() {
  const std::uint32_t divider = read_reg(traits_.uart_clkdiv_reg) & 0xFFFFF;
  const double mhz = divider * static_cast<double>(_port->baudrate()) / 1e6 / traits_.uart_clock_per_crystal;
  // the divider is whole, so the estimate is off by up to a few percent
  for (int crystal : {24, 26, 32, 40}) {
    if (std::abs(mhz - crystal) < 1.0) return crystal;
  }
  return static_cast<int>(std::lround(mhz));
}

std::string KavROM::get_chip_description() {
  const std::uint32_t revision = read_reg(traits_.revision_reg()) & 0xFF;
  return std::string(traits_.chip_name) + " (revision " + std::to_string(revision) + ")";
}

bool KavROM::get_flash_encryption_enabled() {
  return (read_reg(traits_.security_reg) & 0x2) != 0;
}

bool KavROM::get_secure_boot_enabled() {
  return (read_reg(traits_.security_reg) & 0x1) != 0;
}

void KavROM::flash_spi_attach(std::uint32_t pins) {
  command(SPI_ATTACH, words({pins, 0}));
}

std::uint32_t KavROM::flash_id() {
  return command(FLASH_ID, {}).first & 0xFFFFFF;
}

void KavROM::mem_begin(std::uint32_t size, std::uint32_t blocks, std::uint32_t blocksize, std::uint32_t offset) {
  command(MEM_BEGIN, words({size, blocks, blocksize, offset}));
}

void KavROM::mem_block(const std::string& data, std::uint32_t seq) {
  command(MEM_DATA, words({static_cast<std::uint32_t>(data.size()), seq, 0, 0}) + data, data_checksum(data));
}

void KavROM::mem_finish(std::uint32_t entrypoint) {
  // one try only: once started, the program does not speak this protocol
  const Packet request{kRequest, MEM_END, 0, words({1, entrypoint})};
  auto answer = exchange(request, kCommandTimeout);
  if (!answer) throw KavNoAnswer("no answer from the ROM to MEM_END on " + _port->name());
  accept(request, *answer);
}

void KavROM::change_baud(int baud) {
  command(CHANGE_BAUDRATE, words({static_cast<std::uint32_t>(baud), static_cast<std::uint32_t>(_port->baudrate())}));
  _set_port_baudrate(baud);
  std::this_thread::sleep_for(50ms);
  flush_input();
}

void KavROM::_set_port_baudrate(int baud) {
  _port->set_baudrate(baud);
}

void KavROM::drop_pending() {
  // what has arrived here only: a purge would cost a terminal server's round
  // trip at every block, and what is still on its way fails the echo check
  TimeoutGuard guard(*_port);
  _port->set_timeout(0ms);
  while (!_port->read(1 << 16).empty()) {
  }
  decoder_.reset();
}

void KavROM::flush_input() {
  _port->reset_input_buffer();
  decoder_.reset();
}

void KavROM::write(const std::string& packet) {
  _port->write(slip_encode(packet));
}

}  // namespace kavtool
