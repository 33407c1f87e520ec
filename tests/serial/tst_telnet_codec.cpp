/*
 * Encoding is checked by comparing whole byte strings with hand-written ones. Decoding is checked
 * through decode(), which runs a fresh Decoder over a list of chunks and records what its
 * callbacks deliver. The decoding tests cut one stream in several ways and expect the same data
 * and events from each cut, because a connection may deliver bytes in pieces of any size.
 */
#include "serial/telnet_codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace serial::telnet;

// Takes ints so that bytes above 127 can be written in decimal; a 0 is kept as an ordinary byte
// because each value is appended singly.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(Telnet, EncodesCommands) {
  EXPECT_EQ(escape(bytes({1, 255, 2, 255, 255})), bytes({1, 255, 255, 2, 255, 255, 255, 255}));
  EXPECT_EQ(command(WILL, COM_PORT_OPTION), bytes({255, 251, 44}));
  // 115200 is 0x0001C200, so its big-endian bytes are 0, 1, 194, 0.
  EXPECT_EQ(com_port_command(SET_BAUDRATE, u32_be(115200)), bytes({255, 250, 44, 1, 0, 1, 194, 0, 255, 240}));
  // Both 255 bytes of the value are doubled so they cannot be taken for the start of a command;
  // the closing 255 240 stays single.
  EXPECT_EQ(com_port_command(SET_BAUDRATE, u32_be(0x00FF00FF)),
            bytes({255, 250, 44, 1, 0, 255, 255, 0, 255, 255, 255, 240}));
  EXPECT_EQ(from_u32_be(u32_be(921600)), 921600u);
}

// What a decoder made of a stream: its data and its events in order.
struct Decoded {
  std::string data;
  std::vector<std::string> events;
};

// Data is appended to one string, so the number of on_data calls does not matter; the order of
// data relative to events is not recorded.
Decoded decode(const std::vector<std::string_view>& chunks) {
  Decoded out;
  Decoder decoder;
  decoder.on_data = [&](std::string_view d) { out.data.append(d); };
  decoder.on_command = [&](std::uint8_t verb, std::uint8_t option) {
    out.events.push_back("cmd " + std::to_string(verb) + " " + std::to_string(option));
  };
  decoder.on_subnegotiation = [&](std::string_view payload) { out.events.push_back("sb " + std::string(payload)); };
  for (std::string_view chunk : chunks) decoder.feed(chunk);
  return out;
}

TEST(Telnet, DecodesAcrossChunkBoundaries) {
  // Holds a doubled 255 in the data and another in the subnegotiation, plus a two-byte command,
  // 255 241, that must leave neither data nor event.
  const std::string stream =
      bytes({'a', 255, 255, 'b', 255, 253, 44, 'c', 255, 250, 44, 101, 0, 255, 255, 0, 1, 255, 240, 255, 241, 'd'});
  // every split point must give the same result
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    const Decoded got = decode({std::string_view(stream).substr(0, split), std::string_view(stream).substr(split)});
    EXPECT_EQ(got.data, bytes({'a', 255, 'b', 'c', 'd'})) << split;
    // The payload starts with the option byte 44, and its doubled 255 arrives as one.
    EXPECT_EQ(got.events, (std::vector<std::string>{"cmd 253 44", "sb " + bytes({44, 101, 0, 255, 0, 1})})) << split;
  }
}

TEST(Telnet, SubnegotiationWithoutEndIsDroppedAfter256Bytes) {
  const std::string sb = bytes({255, 250});
  const std::string se = bytes({255, 240});
  const std::string ok_sb = sb + bytes({44, 101, 9}) + se;
  struct Case {
    const char* what;
    std::string stream;
    std::string data;
    std::vector<std::string> events;
  };
  // The limit counts decoded payload bytes: 255 'p' and a doubled 255 make 256, so the 'q' after
  // them is the 257th. That byte drops the payload and is itself the first byte of data again.
  const std::vector<Case> cases = {
      {"256 bytes still fit", sb + std::string(256, 'p') + se + "d", "d", {"sb " + std::string(256, 'p')}},
      {"data resumes after 256",
       sb + std::string(256, 'p') + "resumed" + ok_sb,
       "resumed",
       {"sb " + bytes({44, 101, 9})}},
      {"a doubled IAC counts once", sb + std::string(255, 'p') + bytes({255, 255}) + "q", "q", {}},
      {"a megabyte without end", sb + std::string(1 << 20, 'p'), std::string((1 << 20) - 256, 'p'), {}},
  };
  for (const Case& c : cases) {
    // fed whole and byte by byte
    std::vector<std::string_view> single;
    for (std::size_t i = 0; i < c.stream.size(); ++i) single.push_back(std::string_view(c.stream).substr(i, 1));
    for (const Decoded& got : {decode({c.stream}), decode(single)}) {
      EXPECT_EQ(got.data, c.data) << c.what;
      EXPECT_EQ(got.events, c.events) << c.what;
    }
  }
}

}  // namespace
