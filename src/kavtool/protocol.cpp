/*
 * Turns packets into the boot-loader's byte layout and back; framing and port access happen
 * elsewhere. encode_packet and decode_packet mirror each other around the 8-byte header and share
 * the little-endian word helpers. request_echo and data_checksum supply what ties an answer to its
 * request and a data block to its header. No state is kept between calls.
 */
#include "kavtool/protocol.h"

#include <stdexcept>

#include "common/numbers.h"

namespace kavtool {

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Builds the word from the highest byte down, so 78 56 34 12 gives 0x12345678. The caller must
// make sure that four bytes exist at offset, since indexing a string_view checks nothing.
std::uint32_t get_u32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
  return value;
}

std::string encode_packet(const Packet& packet) {
  // a cut length would frame a different packet than the one meant
  if (packet.data.size() > kMaxPayload) {
    throw std::length_error(command_name(packet.command) + ": payload of " + std::to_string(packet.data.size()) +
                            " bytes does not fit the packet header");
  }
  std::string out;
  out.reserve(kHeaderSize + packet.data.size());
  out += static_cast<char>(packet.direction);
  out += static_cast<char>(packet.command);
  out += static_cast<char>(packet.data.size() & 0xFF);
  out += static_cast<char>((packet.data.size() >> 8) & 0xFF);
  put_u32(out, packet.value);
  out += packet.data;
  return out;
}

std::optional<Packet> decode_packet(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  const std::size_t length = static_cast<std::uint8_t>(bytes[2]) | static_cast<std::uint8_t>(bytes[3]) << 8;
  // The length must match exactly, so a frame that lost or gained bytes on the line is refused
  // whole.
  if (bytes.size() != kHeaderSize + length) return std::nullopt;
  Packet packet;
  packet.direction = static_cast<std::uint8_t>(bytes[0]);
  packet.command = static_cast<std::uint8_t>(bytes[1]);
  packet.value = get_u32(bytes, 4);
  packet.data = std::string(bytes.substr(kHeaderSize));
  return packet;
}

std::optional<std::uint32_t> request_echo(const Packet& request) {
  std::size_t offset = 0;
  switch (request.command) {
    case READ_REG:
    case WRITE_REG:
      offset = 0;
      break;
    case MEM_DATA:
      // The first word of MEM_DATA is the data size, which equal blocks share; the second, the
      // sequence number, tells them apart.
      offset = 4;
      break;
    default:
      return std::nullopt;
  }
  if (request.data.size() < offset + kEchoSize) return std::nullopt;
  return get_u32(request.data, offset);
}

std::uint32_t data_checksum(std::string_view data) {
  // Stays eight bits wide: data 01 02 gives EF, EE, then EC, and empty data gives the seed itself.
  std::uint8_t sum = kChecksumSeed;
  for (char c : data) sum ^= static_cast<std::uint8_t>(c);
  return sum;
}

std::string command_name(std::uint8_t command) {
  switch (command) {
    case MEM_BEGIN:
      return "MEM_BEGIN";
    case MEM_END:
      return "MEM_END";
    case MEM_DATA:
      return "MEM_DATA";
    case SYNC:
      return "SYNC";
    case WRITE_REG:
      return "WRITE_REG";
    case READ_REG:
      return "READ_REG";
    case SPI_ATTACH:
      return "SPI_ATTACH";
    case CHANGE_BAUDRATE:
      return "CHANGE_BAUDRATE";
    case FLASH_ID:
      return "FLASH_ID";
  }
  return common::hex_text(command, 2);
}

}  // namespace kavtool
