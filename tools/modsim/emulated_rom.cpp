/*
 * Plays the ROM boot-loader's side of the download protocol. Incoming bytes are unframed into
 * request packets, and each request is checked, carried out and answered through the host
 * interface, which also makes the rate changes and starts the image. Commands other than SYNC are
 * ignored until a sync has been seen. A download is a run of MEM_BEGIN and MEM_DATA requests that
 * gathers segments, closed by MEM_END, which hands them over only if all are complete. Faults from
 * the module's spec can add noise, delay an answer or drop the connection.
 */
#include "modsim/emulated_rom.h"

#include <cmath>

#include "chip/families.h"
#include "common/numbers.h"
#include "kavtool/kav_rom.h"

namespace modsim {

using namespace kavtool;

namespace {

// More than a module's RAM cannot be loaded.
constexpr std::uint32_t kRamSize = 8 * 1024 * 1024;

std::string hex32(std::uint32_t value) {
  return common::hex_text(value, 8);
}

// The request's data as little-endian words.
std::uint32_t word(const Packet& request, std::size_t index) {
  return get_u32(request.data, index * 4);
}

}  // namespace

EmulatedRom::EmulatedRom(const ModuleSpec& spec, RomHost& host)
    : spec_(spec), host_(host), registers_(module_registers(spec)) {}

// Drops a half-received frame and an unfinished download too, and restarts the counts of reads and
// blocks that the faults are matched against.
void EmulatedRom::reset(bool answer_sync) {
  decoder_.reset();
  synced_rate_ = 0;
  answer_sync_ = answer_sync;
  silent_ = false;
  blocks_stored_ = 0;
  reads_ = 0;
  flash_attached_ = false;
  segments_.clear();
  begun_ = false;
  short_segment_ = false;
}

void EmulatedRom::feed(const std::string& bytes) {
  decoder_.feed(bytes);
  while (auto frame = decoder_.next_frame()) {
    auto packet = decode_packet(*frame);
    // silent_ is tested for each frame, so once a block has dropped the connection, requests
    // already in the same bytes go unanswered too.
    if (packet && packet->direction == kRequest && !silent_) handle(*packet);
  }
}

// The body is the request's echo where it has one, then a failure flag and the error code. The
// noise text has an explicit length because it holds a zero byte, at which a plain C string would
// end.
void EmulatedRom::answer(const Packet& request, std::uint32_t value, std::uint8_t error) {
  std::string body;
  if (const auto echo = request_echo(request)) put_u32(body, *echo);
  body += static_cast<char>(error ? 1 : 0);
  body += static_cast<char>(error);
  std::string bytes = slip_encode(encode_packet(Packet{kAnswer, request.command, value, body}));
  // every third answer comes after a burst of line noise
  if (spec_.faults.noise_bursts && ++answers_ % 3 == 0)
    bytes = std::string("\x13\xfe noise\xc0\x00\xdb\xc0", 12) + bytes;
  // on_read_reg counts a read before answering it, so the first one is number 1.
  if (request.command == READ_REG && reads_ == spec_.faults.late_read_reg) {
    host_.note("read " + std::to_string(reads_) + " answered late");
    host_.send_later(bytes, kLateReadDelay);
    return;
  }
  host_.send(bytes);
}

std::uint32_t EmulatedRom::read_register(std::uint32_t address) const {
  const RomTraits& traits = chip::family(spec_.family).rom;
  if (address == traits.uart_clkdiv_reg) {
    // the divider that gives the rate found at SYNC from the UART clock
    const double clock = spec_.crystal_mhz * 1e6 * traits.uart_clock_per_crystal;
    // With a 52 MHz UART clock and 115200 baud this is 52000000 / 115200 = 451.4, rounded to 451.
    // The UART's present rate stands in while no sync rate is stored, which also avoids a division
    // by zero.
    return static_cast<std::uint32_t>(std::lround(clock / (synced_rate_ ? synced_rate_ : host_.uart_rate())));
  }
  auto it = registers_.find(address);
  // A register that is not in the table reads as 0.
  return it == registers_.end() ? 0 : it->second;
}

void EmulatedRom::handle(const Packet& request) {
  if (request.command != SYNC && !synced()) {
    host_.note("command " + command_name(request.command) + " before sync ignored");
    return;
  }
  // SYNC and MEM_DATA are left out because their handlers write their own entries, such as one for
  // each stored block.
  if (request.command != MEM_DATA && request.command != SYNC) host_.note("command " + command_name(request.command));
  switch (request.command) {
    case SYNC:
      return on_sync(request);
    case READ_REG:
      return on_read_reg(request);
    case WRITE_REG:
      return on_write_reg(request);
    case CHANGE_BAUDRATE:
      return on_change_baudrate(request);
    case SPI_ATTACH:
      return on_spi_attach(request);
    case FLASH_ID:
      return on_flash_id(request);
    case MEM_BEGIN:
      return on_mem_begin(request);
    case MEM_DATA:
      return on_mem_data(request);
    case MEM_END:
      if (has_data(request, 8)) mem_end(request);
      return;
    default:
      return answer(request, 0, kErrUnknownCommand);
  }
}

// Sends the error answer itself when the data is too short, so callers just return; a second
// answer would put the host out of step.
bool EmulatedRom::has_data(const Packet& request, std::size_t bytes) {
  if (request.data.size() >= bytes) return true;
  answer(request, 0, kErrBadData);
  return false;
}

void EmulatedRom::on_sync(const Packet& request) {
  const std::string& data = request.data;
  // Only the length and the first four bytes are checked; a mismatch gets no answer at all.
  if (data.size() != 36 || data.compare(0, 4, "\x07\x07\x12\x20") != 0) return;  // not a real SYNC
  if (!answer_sync_) return;
  // Hosts may send several syncs in a row: each is answered, but only the first makes a history
  // entry.
  if (!synced()) host_.note("sync at " + std::to_string(host_.uart_rate()));
  synced_rate_ = host_.uart_rate();
  answer(request);
}

void EmulatedRom::on_read_reg(const Packet& request) {
  if (!has_data(request, 4)) return;
  ++reads_;
  answer(request, read_register(word(request, 0)));
}

void EmulatedRom::on_write_reg(const Packet& request) {
  if (!has_data(request, 16)) return;
  const std::uint32_t address = word(request, 0), value = word(request, 1), mask = word(request, 2),
                      delay = word(request, 3);
  // Only the bits in the mask change: 0x1234 written with value 0x56 and mask 0xff becomes 0x1256.
  registers_[address] = (registers_[address] & ~mask) | (value & mask);
  host_.note("write register " + hex32(address) + " = " + hex32(value & mask));
  answer(request);
  const RomTraits& traits = chip::family(spec_.family).rom;
  // A divider of 0 is stored but changes no rate, as it cannot be divided by. On a 52 MHz clock a
  // divider of 56 gives 928571 baud, within 3% of 921600. The answer above has already gone out at
  // the old rate.
  if (address == traits.uart_clkdiv_reg && (value & mask) != 0) {
    const double clock = spec_.crystal_mhz * 1e6 * traits.uart_clock_per_crystal;
    // a 26 MHz module's UART runs on 52 MHz: the divider gives the rate
    host_.set_uart_rate_later(static_cast<int>(std::lround(clock / (value & mask))), std::chrono::microseconds(delay));
  }
}

void EmulatedRom::on_change_baudrate(const Packet& request) {
  if (!has_data(request, 8) || word(request, 0) == 0) {
    // Short data was already answered by has_data, so only a rate of 0 is answered here.
    if (request.data.size() >= 8) answer(request, 0, kErrBadData);
    return;
  }
  answer(request);  // still at the old rate
  host_.set_uart_rate(static_cast<int>(word(request, 0)));
}

void EmulatedRom::on_spi_attach(const Packet& request) {
  if (!has_data(request, 8)) return;
  flash_attached_ = true;
  host_.note("flash attach " + hex32(word(request, 0)));
  answer(request);
}

void EmulatedRom::on_flash_id(const Packet& request) {
  if (!flash_attached_) {
    answer(request, 0, kErrNoFlash);
  } else {
    answer(request, spec_.flash_id & 0xFFFFFF);
  }
}

void EmulatedRom::on_mem_begin(const Packet& request) {
  if (!has_data(request, 16)) return;
  const std::uint32_t size = word(request, 0), blocks = word(request, 1), block_size = word(request, 2),
                      address = word(request, 3);
  // The product is taken in 64 bits: 0x1000000 blocks of 0x100 bytes would wrap to 0 in 32. Three
  // blocks of 2048 bytes hold 6144, enough for a size of 5000.
  if (size > kRamSize || block_size > kMaxBlock || std::uint64_t{blocks} * block_size < size) {
    answer(request, 0, kErrBadData);
    return;
  }
  // A new segment may begin while the last one lacks blocks; the flag remembers that, and MEM_END
  // then refuses the whole download.
  if (begun_ && next_seq_ != blocks_) short_segment_ = true;
  begun_ = true;
  block_size_ = block_size;
  blocks_ = blocks;
  next_seq_ = 0;
  segments_.push_back({address, {}});
  // The size was bounded above, so a request cannot reserve more than the module's RAM.
  segments_.back().data.reserve(size);
  host_.note("mem begin " + std::to_string(size) + " bytes at " + hex32(address));
  answer(request);
}

void EmulatedRom::on_mem_data(const Packet& request) {
  if (!has_data(request, 16)) return;
  if (!begun_) {
    answer(request, 0, kErrNotBegun);
    return;
  }
  const std::uint32_t size = word(request, 0), seq = word(request, 1);
  const std::string block = request.data.substr(16);
  // Length and checksum are tested before the sequence number, so a damaged repeat is refused as
  // well. With blocks 0 and 1 stored, next_seq_ is 2: block 1 again is answered but not stored
  // twice, block 3 is out of sequence, and block 2 is stored if the segment has that many.
  if (block.size() != size || size > block_size_) {
    answer(request, 0, kErrBadData);
  } else if (data_checksum(block) != request.value) {
    host_.note("mem block " + std::to_string(seq) + " checksum wrong");
    answer(request, 0, kErrBadChecksum);
  } else if (seq + 1 == next_seq_) {
    answer(request);  // a repeat of the block just stored: its answer was lost
  } else if (seq != next_seq_ || seq >= blocks_) {
    host_.note("mem block " + std::to_string(seq) + " out of sequence");
    answer(request, 0, kErrBadSequence);
  } else {
    store_block(request, block, seq);
  }
}

void EmulatedRom::store_block(const Packet& request, const std::string& block, std::uint32_t seq) {
  segments_.back().data += block;
  ++next_seq_;
  host_.note("mem block " + std::to_string(seq) + " stored");
  // Blocks are counted across all segments since the last reset. The block that triggers the fault
  // is stored but not answered, and silent_ keeps later requests unanswered until reset().
  if (++blocks_stored_ == spec_.faults.drop_after_blocks) {
    host_.note("connection dropped after " + std::to_string(blocks_stored_) + " blocks");
    silent_ = true;
    host_.drop_connection();
    return;
  }
  answer(request);
}

void EmulatedRom::mem_end(const Packet& request) {
  if (!begun_) {
    answer(request, 0, kErrNotBegun);
    return;
  }
  // next_seq_ covers the last segment and short_segment_ those before it.
  const bool complete = !short_segment_ && next_seq_ == blocks_;
  const std::uint32_t start = get_u32(request.data, 0), entry = get_u32(request.data, 4);
  std::vector<ImageSegment> segments = std::move(segments_);
  // a failed download is over: the next one begins afresh
  segments_.clear();
  begun_ = false;
  short_segment_ = false;
  if (!complete) {
    host_.note("mem end with blocks missing");
    answer(request, 0, kErrIncomplete);
    return;
  }
  // The answer is sent before start_image, while the ROM is still the one running. A start word
  // other than 1 ends the download without starting anything.
  answer(request);
  if (start == 1) host_.start_image(entry, std::move(segments));
}

}  // namespace modsim
