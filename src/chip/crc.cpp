/*
 * Computes the eFuse MAC checksum bit by bit, without a lookup table.
 */
#include "chip/crc.h"

namespace chip {

// Takes the lowest bit first; 0x01 gives 0x5E.
std::uint8_t calcrc_onebyte(std::uint8_t value) {
  std::uint8_t crc = 0;
  for (int bit = 0; bit < 8; ++bit) {
    const bool mix = ((crc ^ value) & 0x01) != 0;
    crc = static_cast<std::uint8_t>(crc >> 1);
    if (mix) crc ^= 0x8C;
    value = static_cast<std::uint8_t>(value >> 1);
  }
  return crc;
}

// Folds the running CRC into each next byte, so order matters; an empty sequence gives 0.
std::uint8_t calcrc(const std::vector<std::uint8_t>& bytes) {
  std::uint8_t crc = 0;
  for (std::uint8_t byte : bytes) crc = calcrc_onebyte(static_cast<std::uint8_t>(crc ^ byte));
  return crc;
}

}  // namespace chip
