// The ROM classes against the emulated ROM, through the in-process line.
#include <gtest/gtest.h>

#include <thread>

#include "chip/families.h"
#include "kavtool/targets.h"
#include "modsim/slot.h"
#include "serial/pipe_port.h"
#include "support/emulated_fixtures.h"
#include "support/scripted_rom.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using kavtool::KavError;
using kavtool::KavROM;
using modsim::EmulatedSlot;
using modsim::ModuleSpec;
using testsupport::ScriptedRom;
using Clock = std::chrono::steady_clock;

// A module on a line whose MAC bytes need escaping in a frame.
class RomOnLine : public testrig::RomTest {
 protected:
  // Starts from the shared description of the family and replaces the values these tests look for.
  // The crystal stays as module_for sets it.
  static ModuleSpec spec_for(const std::string& family, std::map<std::string, std::uint32_t> fields = {}) {
    ModuleSpec spec = module_for(family);
    spec.fields = std::move(fields);
    spec.mac = {0x24, 0x0A, 0xC4, 0x9E, 0xC0, 0xDB};  // 0xC0 and 0xDB need escaping
    spec.flash_id = 0x1740EF;
    spec.revision = 3;
    return spec;
  }
};

using Kav110 = RomOnLine;
using RomRate = RomOnLine;
using RomProtocol = RomOnLine;

// One row of the family suite. efuse_words are literal register values, so the expectation does
// not pass through the layout code that could share a mistake with the module. A change to the MAC
// in spec_for or to the fields means working these words out again.
struct FamilyCase {
  const char* family;
  std::map<std::string, std::uint32_t> fields;
  std::uint32_t efuse_first;  // the address of the first eFuse word
  std::vector<std::uint32_t> efuse_words;
};

// Without this GoogleTest would print a failing case as the raw bytes of the struct.
void PrintTo(const FamilyCase& c, std::ostream* os) {
  *os << c.family;
}

// The load loop as the downloaders run it.
void load(KavROM& rom, const std::vector<kavtool::ImageSegment>& segments, std::uint32_t entry) {
  for (const auto& segment : segments) {
    const auto size = static_cast<std::uint32_t>(segment.data.size());
    // A segment of KAV_RAM_BLOCK + 1 bytes takes two blocks and an empty one none. For the empty
    // one mem_begin goes out all the same, so the segment still appears in the started image.
    const std::uint32_t blocks = kavtool::div_roundup(size, KavROM::KAV_RAM_BLOCK);
    rom.mem_begin(size, blocks, KavROM::KAV_RAM_BLOCK, segment.addr);
    for (std::uint32_t seq = 0; seq < blocks; ++seq) {
      rom.mem_block(segment.data.substr(seq * KavROM::KAV_RAM_BLOCK, KavROM::KAV_RAM_BLOCK), seq);
    }
  }
  // Comes after the last block of the last segment, since it makes the module start the image at
  // entry.
  rom.mem_finish(entry);
}

// RomOnLine is a plain fixture, so the parameter comes in through WithParamInterface.
class RomFamilyTest : public RomOnLine, public testing::WithParamInterface<FamilyCase> {};

TEST_P(RomFamilyTest, EveryOperation) {
  const FamilyCase& c = GetParam();
  ModuleSpec spec = spec_for(c.family, c.fields);
  // One family has secure boot and another flash encryption, so a getter stuck on either answer
  // fails somewhere in the suite.
  spec.secure_boot = std::string(c.family) == "KAV200-L7";
  spec.flash_encryption = std::string(c.family) == "KAV200-M4";
  spec.revision_register_bit = true;
  // The module has to be plugged before sync() and the reads below; changes to spec after this
  // line are meant for comparison only.
  plug(spec);
  // Needs this->, because the new local name already hides the fixture's rom() in its own
  // initialiser.
  KavROM& rom = this->rom();
  EXPECT_EQ(rom._port->baudrate(), KavROM::KAV_ROM_BAUD);
  ASSERT_TRUE(sync());
  EXPECT_TRUE(module().wait_for("boot rom", 1s));
  EXPECT_TRUE(module().wait_for("sync at 115200", 1s));

  if (std::string(c.family) != "KAV110") {
    EXPECT_EQ(rom.read_mac(), spec.mac);
  }
  EXPECT_EQ(rom.get_crystal_freq(), spec.crystal_mhz);
  EXPECT_NE(rom.get_chip_description().find("revision 3"), std::string::npos);
  EXPECT_EQ(rom.get_secure_boot_enabled(), spec.secure_boot);
  EXPECT_EQ(rom.get_flash_encryption_enabled(), spec.flash_encryption);
  // Bit 31 of this register is where revision_register_bit, set above, has to appear.
  EXPECT_EQ(rom.read_reg(rom.DR_REG_SYSCON_BASE + 0x7C) >> 31, 1u);

  // the eFuse words carry the module's fields, its MAC and the MAC's CRC
  for (std::size_t i = 0; i < c.efuse_words.size(); ++i) {
    // Word i is 4 * i bytes past the first: for KAV200, word 1 at 0x3FF5A004 holds C4 9E C0 DB,
    // the last four MAC bytes, and word 2 holds the first two, 24 0A, under the CRC 0xFF.
    const auto address = static_cast<std::uint32_t>(c.efuse_first + 4 * i);
    EXPECT_EQ(rom.read_reg(address), c.efuse_words[i]) << std::hex << "register 0x" << address;
  }

  EXPECT_THROW(rom.flash_id(), KavError);  // flash commands need the attach first
  rom.flash_spi_attach(0);
  EXPECT_EQ(rom.flash_id(), 0x1740EFu);

  const std::uint32_t base = modsim::image_entry_base(c.family);
  const std::vector<kavtool::ImageSegment> segments = {{base, std::string(3000, '\xC0') + "code"},
                                                       {0x3FFB0000, "data"}};
  // Closes the session: once the image runs, the ROM commands above are no longer available to a
  // later check.
  load(rom, segments, base + 0x400);
  // ASSERT rather than EXPECT, because the lines below use the started image and its two segments
  // directly.
  ASSERT_TRUE(module().wait_for("image started", 1s));
  const auto image = module().started_image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->entry, base + 0x400);
  ASSERT_EQ(image->segments.size(), 2u);
  EXPECT_EQ(image->segments[0].data, segments[0].data);
  EXPECT_EQ(image->segments[1].addr, 0x3FFB0000u);
  EXPECT_EQ(module().mode(), EmulatedSlot::Mode::image);
}

// The field values can be traced in the words. For KAV200-M1, 9 << 21 together with 5 << 28 is
// 0x51200000; for KAV200-L7, 17 << 27 with 2 << 21 is 0x88400000. In KAV200-M4 the psram value 6
// is in the next word, as 6 << 3 = 0x30. KAV200-L8 and KAV200-T9 have no fields and show the MAC
// and its CRC alone.
INSTANTIATE_TEST_SUITE_P(
    AllFamilies, RomFamilyTest,
    testing::Values(
        FamilyCase{"KAV100",
                   {{"flash_code_a", 0x10}, {"flash_code_b", 0x04}},
                   0x3FF00050,
                   {0x5ADC0010, 0x00DBC09E, 0x46000000, 0x04C40A24}},
        FamilyCase{"KAV110", {{"flash_code_a", 0x30}}, 0x3FF00050, {0x5ADC0030, 0x00240AC4, 0xDB000000, 0x00C49EC0}},
        FamilyCase{"KAV200",
                   {{"package", 9}, {"single_core", 1}, {"rev3_52", 1}},
                   0x3FF5A000,
                   {0x00000000, 0xC49EC0DB, 0x00FF240A, 0x00000205, 0x00000000, 0x00100000, 0x00000000}},
        FamilyCase{"KAV200-M1",
                   {{"flash", 9}, {"psram", 5}},
                   0x60008844,
                   {0xC49EC0DB, 0x00FF240A, 0x00000000, 0x51200000, 0x00000000, 0x00000000}},
        FamilyCase{"KAV200-L7",
                   {{"flash", 17}, {"package", 2}},
                   0x60007044,
                   {0xC49EC0DB, 0x00FF240A, 0x00000000, 0x88400000, 0x00000000, 0x00000000}},
        FamilyCase{"KAV200-L5",
                   {{"flash", 13}, {"package", 5}},
                   0x3F41A040,
                   {0x00000000, 0x01400000, 0xC49EC0DB, 0x00FF240A, 0x00000000, 0x00000000, 0x00000000, 0x68000000}},
        FamilyCase{"KAV200-M4",
                   {{"flash", 10}, {"psram", 6}, {"package", 3}},
                   0x60007844,
                   {0xC49EC0DB, 0x00FF240A, 0x00000000, 0x50600000, 0x00000030, 0x00000000}},
        FamilyCase{
            "KAV200-L8", {}, 0x600B0844, {0xC49EC0DB, 0x00FF240A, 0x00000000, 0x00000000, 0x00000000, 0x00000000}},
        FamilyCase{
            "KAV200-T9", {}, 0x600B4844, {0xC49EC0DB, 0x00FF240A, 0x00000000, 0x00000000, 0x00000000, 0x00000000}}),
    [](const testing::TestParamInfo<FamilyCase>& info) {
      // Test names may not contain dashes, so KAV200-L7 is listed as KAV200L7.
      std::string name = info.param.family;
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name;
    });

// Kav110 is another name for RomOnLine, which gives these tests a suite name of their own. The MAC
// is spread over three registers: the first three bytes, then the last byte in the top of the next
// register, then the middle two in the low half of the third.
TEST_F(Kav110, MacFromThreeRegisters) {
  ModuleSpec spec = spec_for("KAV110");
  spec.mac = {0x18, 0xFE, 0x34, 0x12, 0x34, 0x56};
  plug(spec);
  ASSERT_TRUE(sync());
  EXPECT_EQ(rom().read_reg(0x3FF00054), 0x0018FE34u);
  EXPECT_EQ(rom().read_reg(0x3FF00058) & 0xFF000000u, 0x56000000u);
  EXPECT_EQ(rom().read_reg(0x3FF0005C) & 0xFFFFu, 0x1234u);

  ModuleSpec no_oui = spec;
  no_oui.mac = {0, 0, 0, 0x12, 0x34, 0x56};
  // A second module on the same fixture; it needs its own sync before its registers can be read.
  plug(no_oui);
  ASSERT_TRUE(sync());
  EXPECT_EQ(rom().read_reg(0x3FF00054), 0u);  // the downloader's "Unknown OUI"
}

// The three ways the station raises the rate before a load.
TEST_F(RomRate, WriteRegisterPacketOfKav100) {
  plug(spec_for("KAV100"));
  ASSERT_TRUE(sync());
  std::string payload;
  for (std::uint32_t word : {0x60000014u, 112u, 0x0FFFFFFFu, 20000u})
    kavtool::put_u32(payload, word);  // 52 MHz / 460800
  // Goes out as a finished frame through write, not through command, so no answer is awaited
  // around the rate change.
  rom().write(kavtool::encode_packet({kavtool::kRequest, KavROM::KAV_WRITE_REG, 0, payload}));
  // flush and the pause let the frame leave at the old rate before the host changes its own.
  // Switching earlier would garble the packet that asks for the change.
  rom()._port->flush();
  std::this_thread::sleep_for(10ms);
  rom()._set_port_baudrate(460800);
  rom().flush_input();
  ASSERT_TRUE(module().wait_for("rate 464286", 1s));  // 52 MHz / 112, within the tolerance
  // 0x9E is the fourth MAC byte. Reading it back shows that the two ends understand each other
  // although their rates differ slightly.
  EXPECT_EQ(rom().read_reg(0x3FF00054) & 0xFF, 0x9Eu);
}

TEST_F(RomRate, ChangeBaudCommandOfKav200) {
  plug(spec_for("KAV200"));
  ASSERT_TRUE(sync());
  std::string payload;
  kavtool::put_u32(payload, 921600);
  kavtool::put_u32(payload, 0);
  // The answer still comes at the old rate, so the host port follows only after command has
  // returned.
  rom().command(KavROM::KAV_CHANGE_BAUDRATE, payload);
  rom()._set_port_baudrate(921600);
  std::this_thread::sleep_for(50ms);
  // Drops bytes that arrived around the switch, so that read_mac below does not start on them.
  rom().flush_input();
  EXPECT_EQ(module().device_rate(), 921600);
  EXPECT_EQ(module().port1()->baudrate(), 921600);
  // The equal rates above are only settings; a MAC read back whole shows that the line works at
  // 921600.
  EXPECT_EQ(rom().read_mac(), module().module_spec()->mac);
}

TEST_F(RomRate, LibraryChangeBaudAndAWrongRate) {
  plug(spec_for("KAV200-L7"));
  ASSERT_TRUE(sync());
  rom().change_baud(800000);
  EXPECT_EQ(module().device_rate(), 800000);
  EXPECT_EQ(rom()._port->baudrate(), 800000);
  EXPECT_EQ(rom().read_mac(), module().module_spec()->mac);

  rom()._set_port_baudrate(460800);  // the ROM was not told
  // With the rates apart no answer gets through, and read_reg gives up after its retries. The
  // limit below is kRetries times kCommandTimeout plus slack, so a loop that keeps trying fails
  // the test.
  const auto start = Clock::now();
  try {
    rom().read_reg(rom().EFUSE_BASE + 0x44);
    FAIL() << "answered at the wrong rate";
  } catch (const KavError& error) {
    EXPECT_NE(std::string(error.what()).find("no answer from the ROM to READ_REG"), std::string::npos) << error.what();
  }
  EXPECT_LT(Clock::now() - start, KavROM::kRetries * KavROM::kCommandTimeout + testsupport::within(1s));
}

TEST_F(RomProtocol, NoiseBeforeAFrameAndACorruptedBlock) {
  plug(spec_for("KAV200-M1"));
  ASSERT_TRUE(sync());
  // The delimiters in the noise cut it into frames of their own ahead of the real answer, and
  // read_mac has to pass over them.
  module().port1()->device_write("ets noise \xC0\xC0 more\xC0");
  EXPECT_EQ(rom().read_mac(), module().module_spec()->mac);

  rom().mem_begin(4, 1, KavROM::KAV_RAM_BLOCK, 0x40000000);
  std::string block;
  for (std::uint32_t word : {4u, 0u, 0u, 0u}) kavtool::put_u32(block, word);
  block += "abcd";
  try {
    // Sent with command because the test has to supply a wrong checksum itself; flipping the
    // lowest bit turns 0xEB into 0xEA.
    rom().command(kavtool::MEM_DATA, block, kavtool::data_checksum("abcd") ^ 1);
    FAIL() << "corrupted block stored";
  } catch (const KavError& error) {
    EXPECT_STREQ(error.what(), "MEM_DATA failed: ROM error 0x07");
  }
  EXPECT_TRUE(module().wait_for("mem block 0 checksum wrong", 1s));
}

TEST_F(RomProtocol, SegmentsOfZeroOneAndOneMoreBlock) {
  plug(spec_for("KAV200-T9"));
  ASSERT_TRUE(sync());
  const std::string block(KavROM::KAV_RAM_BLOCK, 'b');
  // Refused before any load, and without trace: the image started below counts only the three
  // segments of the load.
  EXPECT_THROW(rom().mem_begin(0xFFFFFFF0, 0x40000, KavROM::KAV_RAM_BLOCK, 0), KavError);  // beyond RAM
  // The segments need zero, one and two blocks, and the last block of the third holds a single
  // byte.
  load(rom(), {{0x1000, ""}, {0x2000, block}, {0x3000, block + "+"}}, 0x2000);
  ASSERT_TRUE(module().wait_for("image started", 1s));
  const auto image = module().started_image();
  ASSERT_EQ(image->segments.size(), 3u);
  EXPECT_EQ(image->segments[0].data.size(), 0u);
  EXPECT_EQ(image->segments[1].data, block);
  EXPECT_EQ(image->segments[2].data, block + "+");
}

// Each request is answered late for another one first: READ_REG for the
// next address, MEM_DATA for the block before; READ_REG answers come twice.
TEST_F(RomProtocol, AnAnswerCountsOnlyForTheRequestJustSent) {
  std::map<std::uint32_t, std::uint32_t> asked;  // the script's own, on its thread
  // Plays the ROM without a module, so nothing is plugged and the local rom talks to the script
  // alone.
  ScriptedRom script("stale-answers", [&](const kavtool::Packet& request) -> std::string {
    switch (request.command) {
      case kavtool::READ_REG: {
        const std::uint32_t address = kavtool::get_u32(request.data, 0);
        // The count is kept per address, which is why the first read of 0x2000 gives 0x2001 even
        // after two reads of 0x1000.
        const std::string right = ScriptedRom::answer(kavtool::READ_REG, address, address + ++asked[address]);
        return ScriptedRom::answer(kavtool::READ_REG, address + 4, 0xDEAD) + right + right;
      }
      case kavtool::MEM_DATA: {
        const std::uint32_t seq = kavtool::get_u32(request.data, 4);
        const std::string late = seq > 0 ? ScriptedRom::answer(kavtool::MEM_DATA, seq - 1) : "";
        // Block 2 is refused, while the late answer sent just before it reports block 1 as stored;
        // the client has to tell them apart by the echoed sequence number.
        return late + ScriptedRom::answer(kavtool::MEM_DATA, seq, 0, seq == 2 ? kavtool::kErrBadChecksum : 0);
      }
      default:
        return ScriptedRom::answer(request.command, std::nullopt);
    }
  });
  kavtool::KAV200ROM rom(script.port());
  EXPECT_EQ(rom.read_reg(0x1000), 0x1001u);
  EXPECT_EQ(rom.read_reg(0x1000), 0x1002u);  // not the copy left from the first read
  EXPECT_EQ(rom.read_reg(0x2000), 0x2001u);
  // Three bytes in blocks of one byte, to get the sequence numbers 0, 1 and 2.
  rom.mem_begin(3, 3, 1, 0x40000000);
  rom.mem_block("a", 0);
  rom.mem_block("b", 1);
  try {
    rom.mem_block("c", 2);
    FAIL() << "a refused block passed for stored";
  } catch (const KavError& error) {
    EXPECT_STREQ(error.what(), "MEM_DATA failed: ROM error 0x07");
  }
}

// A block of frame bytes is twice as long on the line as in the packet.
TEST_F(RomProtocol, BlockTimeOutCountsTheEncodedFrame) {
  ScriptedRom script(
      "slow-line",
      [](const kavtool::Packet& request) {
        return ScriptedRom::answer(request.command, kavtool::request_echo(request));
      },
      /*paced=*/true);
  kavtool::KAV200ROM rom(script.port(), 9600);
  // Each 0xC0 becomes two bytes in the frame, so 2400 bytes go over a line that carries 960 a
  // second. The wait for the answer has to allow for that, or the block is sent twice.
  const std::string block(1200, '\xC0');  // 1.25 s as payload, 2.5 s framed
  rom.mem_block(block, 0);
  rom._port->flush();  // a needless retry would still be on its way
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(script.requests(), 1);
}

TEST_F(RomProtocol, SilentRomIsABoundedError) {
  // The pipe is registered, so the port opens normally and the errors below come from waiting for
  // answers.
  auto wire = std::make_shared<serial::PipeWire>();  // nothing answers on it
  serial::register_pipe("silent-rom", wire);
  kavtool::KAV200ROM rom("pipe://silent-rom");
  const auto start = Clock::now();
  const auto strategies = rom._construct_reset_strategy_sequence("default_reset");
  const auto error = rom._connect_attempt(strategies.front(), "default_reset");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("no answer to SYNC"), std::string::npos) << *error;
  EXPECT_THROW(rom.read_reg(0x3FF5A000), KavError);
  // One limit for the connection attempt and the register read together, with the retries of both.
  EXPECT_LT(Clock::now() - start, testsupport::within(6s));
  serial::unregister_pipe("silent-rom");
}

TEST_F(RomProtocol, UnknownFamilyAndMissingPort) {
  // The unknown family is reported although the pipe is not registered either, so the family is
  // looked up first; a known family gets as far as the port.
  EXPECT_THROW(chip::make_rom("KAV999", "pipe://x"), std::invalid_argument);
  EXPECT_THROW(chip::make_rom("KAV200", "pipe://no-such-line"), serial::SerialError);
}

}  // namespace
