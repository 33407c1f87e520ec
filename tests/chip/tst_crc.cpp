#include "chip/crc.h"

#include <gtest/gtest.h>

namespace {

using chip::calcrc;
using chip::calcrc_onebyte;
using Bytes = std::vector<std::uint8_t>;

TEST(Crc, KnownValues) {
  EXPECT_EQ(calcrc(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xA1);  // CRC-8/MAXIM check value
  EXPECT_EQ(calcrc(Bytes{0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00}), 0xA2);     // 1-Wire ROM code example
  EXPECT_EQ(calcrc(Bytes{}), 0x00);
  EXPECT_EQ(calcrc(Bytes{0x00, 0x00}), 0x00);
}

TEST(Crc, OneByteIsTheReflectedTable) {
  EXPECT_EQ(calcrc_onebyte(0x00), 0x00);
  EXPECT_EQ(calcrc_onebyte(0x01), 0x5E);
  EXPECT_EQ(calcrc_onebyte(0x02), 0xBC);
  EXPECT_EQ(calcrc_onebyte(0x80), 0x8C);
  EXPECT_EQ(calcrc_onebyte(0xFF), 0x35);
}

// A reflected CRC without final XOR leaves zero over data followed by its CRC.
TEST(Crc, DataWithItsCrcChecksToZero) {
  for (Bytes data : {Bytes{0xA4, 0xC1, 0x38, 0x12, 0x34, 0x56}, Bytes{0xFF}, Bytes{0x10, 0x20, 0x30, 0x40}}) {
    data.push_back(calcrc(data));
    EXPECT_EQ(calcrc(data), 0x00);
  }
}

}  // namespace
