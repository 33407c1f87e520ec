/*
 * Pins down the bytes of the ROM protocol: SLIP framing on the outside and the packet with its
 * 8-byte header inside. Expected frames are spelled out byte by byte, so encoder and decoder
 * cannot agree on a shared mistake. The echo word and the data checksum, which the ROM classes use
 * to match answers and guard blocks, are checked on their own.
 */
#include "kavtool/protocol.h"

#include <gtest/gtest.h>

#include "kavtool/slip.h"

namespace {

using namespace kavtool;

// Takes ints so that values from 0x80 up need no casts, and keeps zero bytes, at which a string
// literal would be cut.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(Slip, EscapesEndAndEsc) {
  EXPECT_EQ(slip_encode(bytes({0x01, 0xC0, 0x02, 0xDB, 0x03})),
            bytes({0xC0, 0x01, 0xDB, 0xDC, 0x02, 0xDB, 0xDD, 0x03, 0xC0}));
  EXPECT_EQ(slip_encode(""), bytes({0xC0, 0xC0}));
}

TEST(Slip, DecodesFramesOutOfNoiseAndChunks) {
  const std::string frame1 = bytes({0x01, 0xC0, 0xDB});
  const std::string frame2 = bytes({0x07, 0x08});
  const std::string stream = "boot noise\r\n" + slip_encode(frame1) + "ets \xC0 more" + slip_encode(frame2);
  // Cuts the stream at each position in turn, so that the cut also falls between 0xDB and the byte
  // that completes the escape. The decoder has to keep its state from one feed to the next.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    SlipDecoder decoder;
    decoder.feed(stream.substr(0, split));
    decoder.feed(stream.substr(split));
    std::vector<std::string> frames;
    while (auto frame = decoder.next_frame()) frames.push_back(*frame);
    // noise between ENDs comes out as frames that no packet decodes from
    ASSERT_GE(frames.size(), 2u) << split;
    EXPECT_NE(std::find(frames.begin(), frames.end(), frame1), frames.end()) << split;
    EXPECT_EQ(frames.back(), frame2) << split;
  }
}

TEST(Slip, DropsABadEscape) {
  SlipDecoder decoder;
  // 0xDB followed by 0x02 is no valid escape, so the whole first frame goes, not just the pair;
  // the next frame is intact.
  decoder.feed(bytes({0xC0, 0x01, 0xDB, 0x02, 0xC0, 0xC0, 0x05, 0xC0}));
  EXPECT_EQ(decoder.next_frame(), bytes({0x05}));
  EXPECT_FALSE(decoder.next_frame());
}

TEST(Packet, HeaderIsLittleEndian) {
  // the KAV100 rate change as the station builds it: write 112 to 0x60000014
  std::string payload;
  for (std::uint32_t word : {0x60000014u, 112u, 0x0FFFFFFFu, 20000u}) put_u32(payload, word);
  const std::string packet = encode_packet(Packet{kRequest, WRITE_REG, 0, payload});
  EXPECT_EQ(packet, bytes({0x00, 0x09, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x60,
                           0x70, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x0F, 0x20, 0x4E, 0x00, 0x00}));
  const auto decoded = decode_packet(packet);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->command, WRITE_REG);
  EXPECT_EQ(decoded->data, payload);

  // Bytes 4 to 7 of an answer carry its value, lowest byte first: 78 56 34 12 is 0x12345678.
  const auto answer = decode_packet(bytes({0x01, 0x0A, 0x02, 0x00, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->direction, kAnswer);
  EXPECT_EQ(answer->value, 0x12345678u);
}

TEST(Packet, RejectsShortOrMismatchedLength) {
  EXPECT_FALSE(decode_packet(bytes({0x01, 0x0A, 0x00})));
  // The length field says 3 but two bytes follow the header.
  EXPECT_FALSE(decode_packet(bytes({0x01, 0x0A, 0x03, 0x00, 0, 0, 0, 0, 0x00, 0x00})));
  EXPECT_FALSE(decode_packet("boot noise"));
}

TEST(Packet, PayloadBeyondTheLengthFieldIsRefused) {
  const std::string largest = encode_packet(Packet{kRequest, MEM_DATA, 0, std::string(0xFFFF, 'x')});
  EXPECT_EQ(largest.substr(2, 2), bytes({0xFF, 0xFF}));
  EXPECT_EQ(largest.size(), 8u + 0xFFFF);
  // The length field has 16 bits, so 0x10000 would wrap round to 0.
  EXPECT_THROW(encode_packet(Packet{kRequest, MEM_DATA, 0, std::string(0x10000, 'x')}), std::length_error);
}

TEST(Packet, EchoWordOfEachCommand) {
  std::string words;
  for (std::uint32_t word : {0x3FF5A000u, 7u}) put_u32(words, word);
  EXPECT_EQ(request_echo(Packet{kRequest, READ_REG, 0, words}), 0x3FF5A000u);
  EXPECT_EQ(request_echo(Packet{kRequest, WRITE_REG, 0, words}), 0x3FF5A000u);
  // The second word, at offset 4; with a payload of four bytes there is no such word and so no
  // echo.
  EXPECT_EQ(request_echo(Packet{kRequest, MEM_DATA, 0, words}), 7u);  // the sequence number
  EXPECT_EQ(request_echo(Packet{kRequest, MEM_DATA, 0, words.substr(0, 4)}), std::nullopt);
  for (std::uint8_t command : {SYNC, MEM_BEGIN, MEM_END, SPI_ATTACH, CHANGE_BAUDRATE, FLASH_ID}) {
    EXPECT_EQ(request_echo(Packet{kRequest, command, 0, words}), std::nullopt) << command_name(command);
  }
}

TEST(Packet, DataChecksum) {
  EXPECT_EQ(data_checksum(""), 0xEFu);
  EXPECT_EQ(data_checksum(bytes({0xEF})), 0x00u);
  // The checksum starts from 0xEF and XORs in each byte: 0xEF ^ 0x01 ^ 0x02 ^ 0x04 is 0xE8.
  EXPECT_EQ(data_checksum(bytes({0x01, 0x02, 0x04})), 0xE8u);
}

}  // namespace
