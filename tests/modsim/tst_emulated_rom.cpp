// The emulated ROM on its own: strict about synchronisation and the order of
// a download, with answers laid out byte for byte.
#include "modsim/emulated_rom.h"

#include <gtest/gtest.h>

#include "kavtool/kav_rom.h"

namespace {

using namespace kavtool;
using modsim::EmulatedRom;

// Takes what the ROM sends and starts.
class RecordingHost : public modsim::RomHost {
 public:
  std::string sent;
  // Stays empty until the ROM starts an image, which lets a test tell a refused download from one
  // that started with no segments.
  std::optional<std::vector<ImageSegment>> started;
  void send(const std::string& bytes) override { sent += bytes; }
  // The delay is dropped, so the whole answer stands in `sent` when feed() returns and no test has
  // to wait.
  void send_later(const std::string& bytes, std::chrono::microseconds) override { sent += bytes; }
  int uart_rate() const override { return 115200; }
  void set_uart_rate(int) override {}
  void set_uart_rate_later(int, std::chrono::microseconds) override {}
  void start_image(std::uint32_t, std::vector<ImageSegment> segments) override { started = std::move(segments); }
  void note(const std::string&) override {}
  void drop_connection() override {}
};

std::string words(std::initializer_list<std::uint32_t> values) {
  std::string out;
  for (std::uint32_t value : values) put_u32(out, value);
  return out;
}

std::string sync_payload() {
  return std::string("\x07\x07\x12\x20", 4) + std::string(32, '\x55');
}

// A ROM just booted, with its host.
struct Rom {
  modsim::ModuleSpec spec;
  RecordingHost host;
  // Built on spec and host, so it has to stay below them: members are initialised in the order
  // they are declared.
  EmulatedRom rom{spec, host};

  Rom() { rom.reset(); }
  // The bytes the ROM sends for one request.
  std::string request(std::uint8_t command, const std::string& data, std::uint32_t checksum = 0) {
    host.sent.clear();
    rom.feed(slip_encode(encode_packet(Packet{kRequest, command, checksum, data})));
    return host.sent;
  }
  // The error code of the one answer to a request; -1 without an answer.
  int status(std::uint8_t command, const std::string& data, std::uint32_t checksum = 0) {
    SlipDecoder decoder;
    decoder.feed(request(command, data, checksum));
    auto frame = decoder.next_frame();
    if (!frame) return -1;
    auto answer = decode_packet(*frame);
    EXPECT_TRUE(answer && answer->command == command && !decoder.next_frame());
    // The status closes the answer's data in two bytes, after anything else it carries, and the
    // error code is the last one. Going through an unsigned byte keeps a code of 0xFF from looking
    // like -1.
    return answer && answer->data.size() >= 2 ? static_cast<std::uint8_t>(answer->data.back()) : -1;
  }
  // Size, sequence number and two zero words go ahead of the data, while the checksum covers the
  // data alone.
  int block(std::uint32_t seq, const std::string& data) {
    return status(MEM_DATA, words({static_cast<std::uint32_t>(data.size()), seq, 0, 0}) + data, data_checksum(data));
  }
};

// Takes ints because 0xC0 in a list of char would be a narrowing error where char is signed, and
// because a plain literal would end at its first zero byte.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Silence, not an error answer, meets the three commands sent before SYNC. In the expected frames
// the length after the command counts the data: 2 for SYNC's bare status, 6 for READ_REG, which
// adds the four address bytes, low byte first.
TEST(EmulatedRom, NothingButSyncBeforeSynchronisation) {
  Rom rom;
  EXPECT_EQ(rom.request(READ_REG, words({0x12345678})), "");
  EXPECT_EQ(rom.request(MEM_BEGIN, words({4, 1, 4, 0x40000000})), "");
  EXPECT_EQ(rom.request(FLASH_ID, ""), "");
  EXPECT_EQ(rom.request(SYNC, sync_payload()), bytes({0xC0, 0x01, 0x08, 0x02, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0xC0}));
  EXPECT_TRUE(rom.rom.synced());
  // the answer carries the address it was asked for before its status
  EXPECT_EQ(rom.request(READ_REG, words({0x12345678})),
            bytes({0xC0, 0x01, 0x0A, 0x06, 0x00, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0xC0}));
  rom.rom.reset();
  EXPECT_EQ(rom.request(READ_REG, words({0x12345678})), "");
}

// The limit is on the block size, not the segment: 0x4001 bytes in one block of 0x4001 are
// refused, the same bytes in two blocks of at most 0x4000 are taken.
TEST(EmulatedRom, BlockLimitIsTheRomsOwn) {
  EXPECT_EQ(EmulatedRom::kMaxBlock, 0x4000u);
  EXPECT_EQ(KavROM::KAV_RAM_BLOCK, 0x4000u);  // the station sends what the ROM takes
  Rom rom;
  rom.request(SYNC, sync_payload());
  EXPECT_EQ(rom.status(MEM_BEGIN, words({0x4001, 1, 0x4001, 0x40000000})), kErrBadData);
  EXPECT_EQ(rom.status(MEM_BEGIN, words({0x4001, 2, 0x4000, 0x40000000})), 0);
}

// A repeat of the last accepted block is answered with 0 but stored once, so 0,0,1,1,2 still gives
// "abc". A refused block leaves the expected number where it was: after block 1 is turned down,
// block 0 is still the next.
TEST(EmulatedRom, DownloadInSequenceOnly) {
  struct Step {
    std::uint32_t seq;
    int status;
  };
  struct Case {
    const char* what;
    std::vector<Step> blocks;  // 3 blocks of one byte: 'a' + seq
    int end_status;
    const char* stored;  // nullptr: nothing started
  };
  const Case cases[] = {
      {"in order", {{0, 0}, {1, 0}, {2, 0}}, 0, "abc"},
      {"the block just acknowledged again", {{0, 0}, {0, 0}, {1, 0}, {1, 0}, {2, 0}}, 0, "abc"},
      {"out of sequence, then in order",
       {{1, kErrBadSequence}, {0, 0}, {2, kErrBadSequence}, {1, 0}, {2, 0}},
       0,
       "abc"},
      {"beyond the block count", {{0, 0}, {1, 0}, {2, 0}, {3, kErrBadSequence}}, 0, "abc"},
      {"last block missing", {{0, 0}, {1, 0}}, kErrIncomplete, nullptr},
      {"a block skipped", {{0, 0}, {2, kErrBadSequence}}, kErrIncomplete, nullptr},
  };
  for (const Case& c : cases) {
    Rom rom;
    rom.request(SYNC, sync_payload());
    ASSERT_EQ(rom.status(MEM_BEGIN, words({3, 3, 1, 0x40000000})), 0) << c.what;
    for (const Step& step : c.blocks) {
      EXPECT_EQ(rom.block(step.seq, std::string(1, static_cast<char>('a' + step.seq))), step.status)
          << c.what << ", block " << step.seq;
    }
    EXPECT_EQ(rom.status(MEM_END, words({1, 0x40000000})), c.end_status) << c.what;
    if (!c.stored) {
      EXPECT_FALSE(rom.host.started) << c.what;
      continue;
    }
    ASSERT_TRUE(rom.host.started) << c.what;
    ASSERT_EQ(rom.host.started->size(), 1u) << c.what;
    EXPECT_EQ(rom.host.started->front().data, c.stored) << c.what;
  }
}

TEST(EmulatedRom, SegmentLeftShortFailsTheEnd) {
  Rom rom;
  rom.request(SYNC, sync_payload());
  // Two blocks are declared and one is sent. The next MEM_BEGIN is accepted all the same, and the
  // shortfall comes out only at MEM_END.
  ASSERT_EQ(rom.status(MEM_BEGIN, words({2, 2, 1, 0x40000000})), 0);
  ASSERT_EQ(rom.block(0, "a"), 0);
  ASSERT_EQ(rom.status(MEM_BEGIN, words({1, 1, 1, 0x3FFB0000})), 0);
  ASSERT_EQ(rom.block(0, "x"), 0);
  EXPECT_EQ(rom.status(MEM_END, words({1, 0x40000000})), kErrIncomplete);
  EXPECT_FALSE(rom.host.started);
  // a download that follows begins afresh
  ASSERT_EQ(rom.status(MEM_BEGIN, words({1, 1, 1, 0x3FFB0000})), 0);
  ASSERT_EQ(rom.block(0, "y"), 0);
  EXPECT_EQ(rom.status(MEM_END, words({1, 0x3FFB0000})), 0);
  ASSERT_TRUE(rom.host.started);
  // One segment, not three: those of the failed download are gone.
  EXPECT_EQ(rom.host.started->size(), 1u);
}

}  // namespace
