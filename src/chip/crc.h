#pragma once

#include <cstdint>
#include <vector>

namespace chip {

// CRC-8/MAXIM of one byte from a zero register (reflected polynomial 0x8C).
std::uint8_t calcrc_onebyte(std::uint8_t value);

// CRC-8/MAXIM of a byte sequence: initial 0, no final XOR; "123456789" gives
// 0xA1. Guards the MAC address in the eFuse words.
std::uint8_t calcrc(const std::vector<std::uint8_t>& bytes);

}  // namespace chip
