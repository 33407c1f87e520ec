/*
 * Checks the telnet layer in both directions: the encoders against literal byte sequences, the
 * decoder through its three callbacks. Bytes are written as decimal numbers, so 255 is the telnet
 * escape byte wherever it stands.
 */
#include "serial/telnet_codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace serial::telnet;

// Takes ints so that values above 127 can be listed without a cast at each call.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(Telnet, EncodesCommands) {
  EXPECT_EQ(escape(bytes({1, 255, 2, 255, 255})), bytes({1, 255, 255, 2, 255, 255, 255, 255}));
  EXPECT_EQ(command(WILL, COM_PORT_OPTION), bytes({255, 251, 44}));
  // 115200 is 0x0001C200, which gives the four bytes 0, 1, 194, 0 with the highest first.
  EXPECT_EQ(com_port_command(SET_BAUDRATE, u32_be(115200)), bytes({255, 250, 44, 1, 0, 1, 194, 0, 255, 240}));
  // A 255 inside the value is doubled too, or the receiver would take it for the start of a
  // command.
  EXPECT_EQ(com_port_command(SET_BAUDRATE, u32_be(0x00FF00FF)),
            bytes({255, 250, 44, 1, 0, 255, 255, 0, 255, 255, 255, 240}));
  EXPECT_EQ(from_u32_be(u32_be(921600)), 921600u);
}

TEST(Telnet, DecodesAcrossChunkBoundaries) {
  const std::string stream =
      bytes({'a', 255, 255, 'b', 255, 253, 44, 'c', 255, 250, 44, 101, 0, 255, 255, 0, 1, 255, 240, 255, 241, 'd'});
  // every split point must give the same result
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    // A fresh decoder for each split, so no half-read sequence carries over.
    Decoder decoder;
    std::string data;
    std::vector<std::string> events;
    decoder.on_data = [&](std::string_view d) { data.append(d); };
    decoder.on_command = [&](std::uint8_t verb, std::uint8_t option) {
      events.push_back("cmd " + std::to_string(verb) + " " + std::to_string(option));
    };
    decoder.on_subnegotiation = [&](std::string_view payload) { events.push_back("sb " + std::string(payload)); };
    decoder.feed(std::string_view(stream).substr(0, split));
    decoder.feed(std::string_view(stream).substr(split));
    EXPECT_EQ(data, bytes({'a', 255, 'b', 'c', 'd'})) << split;
    EXPECT_EQ(events, (std::vector<std::string>{"cmd 253 44", "sb " + bytes({44, 101, 0, 255, 0, 1})})) << split;
  }
}

}  // namespace
