#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavtool {

// The boot-loader wire protocol. Every packet is an 8-byte little-endian
// header and a payload, sent SLIP-framed:
//   0  u8   direction: 0 request, 1 answer
//   1  u8   command code
//   2  u16  payload length
//   4  u32  request: checksum of the data (MEM_DATA), else 0;
//           answer: the command's value (READ_REG's word, FLASH_ID's id)
// An answer echoes the command code. Its payload starts with the request's
// echo word where the command has one (request_echo) and ends in two status
// bytes (0 = done, else 1 and an error code), so an answer names the request
// it belongs to and a late one cannot pass for the next.
enum Command : std::uint8_t {
  MEM_BEGIN = 0x05,        // total size, block count, block size, load address
  MEM_END = 0x06,          // start flag (1 = run), entry point
  MEM_DATA = 0x07,         // data size, sequence number, 0, 0, data
  SYNC = 0x08,             // 0x07 0x07 0x12 0x20 and 32 times 0x55
  WRITE_REG = 0x09,        // address, value, mask, delay in microseconds
  READ_REG = 0x0A,         // address
  SPI_ATTACH = 0x0D,       // pin word, 4 zero bytes
  CHANGE_BAUDRATE = 0x0F,  // new rate, old rate (0: the rate in use)
  FLASH_ID = 0x11,         // -; value: 24-bit flash id
};

enum Direction : std::uint8_t { kRequest = 0, kAnswer = 1 };

// Error codes in an answer's status.
enum RomError : std::uint8_t {
  kErrBadData = 0x05,      // payload malformed
  kErrBadChecksum = 0x07,  // MEM_DATA checksum wrong
  kErrBadSequence = 0x08,  // MEM_DATA out of order or too large
  kErrNotBegun = 0x09,     // MEM_DATA/MEM_END without MEM_BEGIN
  kErrNoFlash = 0x0A,      // flash command before SPI_ATTACH
  kErrUnknownCommand = 0x0B,
  kErrIncomplete = 0x0C,  // MEM_END before every block of the download
};

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::uint8_t kChecksumSeed = 0xEF;
inline constexpr std::size_t kMaxPayload = 0xFFFF;  // what the u16 length holds
inline constexpr std::size_t kEchoSize = 4;

struct Packet {
  std::uint8_t direction = kRequest;
  std::uint8_t command = 0;
  std::uint32_t value = 0;  // checksum of a request, value of an answer
  std::string data;
};

// Throws std::length_error for a payload over kMaxPayload bytes.
std::string encode_packet(const Packet& packet);
// Nothing when the bytes are no whole packet (short, or length mismatch).
std::optional<Packet> decode_packet(std::string_view bytes);

// The word an answer to `request` carries first: the address of READ_REG and
// WRITE_REG, the sequence number of MEM_DATA; nothing for other commands and
// for a request too short to hold it.
std::optional<std::uint32_t> request_echo(const Packet& request);

// XOR of the data bytes over the seed 0xEF.
std::uint32_t data_checksum(std::string_view data);

void put_u32(std::string& out, std::uint32_t value);
std::uint32_t get_u32(std::string_view bytes, std::size_t offset);

// The name of a command code for messages ("READ_REG", "0x42").
std::string command_name(std::uint8_t command);

}  // namespace kavtool
