// The ROM classes against the emulated ROM, through the in-process line.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "chip/crc.h"
#include "chip/efuse_layout.h"
#include "chip/families.h"
#include "kavtool/targets.h"
#include "modsim/slot.h"
#include "serial/pipe_port.h"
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

// One row of the family suite. The fields go into the module's spec and are later expected back
// from its eFuse registers, so a name used here has to exist in that family's eFuse layout.
struct FamilyCase {
  const char* family;
  std::function<std::unique_ptr<KavROM>(const std::string&)> make;
  std::map<std::string, std::uint32_t> fields;
};

// Hides the concrete ROM class, so that one FamilyCase type can hold factories for different
// classes. The ROM object is built when the returned function is called, which lets Bench register
// the pipe first.
template <typename Rom>
std::function<std::unique_ptr<KavROM>(const std::string&)> maker() {
  return [](const std::string& port) { return std::make_unique<Rom>(port); };
}

// GoogleTest finds this by argument-dependent lookup and prints the family name for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const FamilyCase& c, std::ostream* os) {
  *os << c.family;
}

// Gives the values the tests compare against; a test changes members of the returned copy before
// it builds a Bench. The crystal is 26 MHz for KAV100 and KAV110 and 40 MHz otherwise, and
// get_crystal_freq has to report it.
ModuleSpec spec_for(const std::string& family, std::map<std::string, std::uint32_t> fields = {}) {
  ModuleSpec spec;
  spec.family = family;
  spec.fields = std::move(fields);
  spec.crystal_mhz = family == "KAV100" || family == "KAV110" ? 26 : 40;
  spec.mac = {0x24, 0x0A, 0xC4, 0x9E, 0xC0, 0xDB};  // 0xC0 and 0xDB need escaping
  spec.flash_id = 0x1740EF;
  spec.revision = 3;
  return spec;
}

// A module on a registered in-process port and the ROM connection to it.
struct Bench {
  // The order of the members matters: the ROM connection is destroyed before the module at the
  // other end of its line.
  EmulatedSlot module;
  std::string name;
  std::unique_ptr<KavROM> rom;
  Bench(ModuleSpec spec, const std::function<std::unique_ptr<KavROM>(const std::string&)>& make)
      : module(std::move(spec)), name(next_name()) {
    // The name has to be registered before make runs, because a ROM object on an unregistered pipe
    // name throws SerialError. That is why rom is set here and not in the initialiser list.
    serial::register_pipe(name, module.port1());
    rom = make("pipe://" + name);
  }
  ~Bench() { serial::unregister_pipe(name); }
  // Tries the first reset strategy. _connect_attempt returns an empty result on success and the
  // error text otherwise. A failed ASSERT leaves this function alone, so the calling test still
  // runs on.
  void connect() {
    const auto strategies = rom->_construct_reset_strategy_sequence("default_reset");
    ASSERT_FALSE(strategies.empty());
    const auto error = rom->_connect_attempt(strategies.front(), "default_reset");
    ASSERT_FALSE(error) << *error;
  }
  static std::string next_name() {
    // Counts up for the life of the process, because two Benches can be alive at once, as in
    // MacFromThreeRegisters, and need different pipe names.
    static std::atomic<int> count{0};
    return "rom-test-" + std::to_string(++count);
  }
};

// The load loop as the downloaders run it.
void load(KavROM& rom, const std::vector<kavtool::ImageSegment>& segments, std::uint32_t entry) {
  for (const auto& segment : segments) {
    const auto size = static_cast<std::uint32_t>(segment.data.size());
    // Rounds up, so one byte more than KAV_RAM_BLOCK makes two blocks. An empty segment gives zero
    // blocks, but mem_begin is still sent and the module records the segment without data.
    const std::uint32_t blocks = kavtool::div_roundup(size, KavROM::KAV_RAM_BLOCK);
    rom.mem_begin(size, blocks, KavROM::KAV_RAM_BLOCK, segment.addr);
    for (std::uint32_t seq = 0; seq < blocks; ++seq) {
      // substr stops at the end of the data, so the last block may be short. The sequence number
      // starts from 0 again for each segment.
      rom.mem_block(segment.data.substr(seq * KavROM::KAV_RAM_BLOCK, KavROM::KAV_RAM_BLOCK), seq);
    }
  }
  rom.mem_finish(entry);
}

class RomFamilyTest : public testing::TestWithParam<FamilyCase> {};

// Takes one family through a whole session. The load comes last because it leaves the module
// running the image and no longer the ROM.
TEST_P(RomFamilyTest, EveryOperation) {
  const FamilyCase& c = GetParam();
  ModuleSpec spec = spec_for(c.family, c.fields);
  // Each flag is set for one family and clear for the rest, so over the suite both getters have to
  // return true as well as false.
  spec.secure_boot = std::string(c.family) == "KAV200-L7";
  spec.flash_encryption = std::string(c.family) == "KAV200-M4";
  spec.revision_register_bit = true;
  Bench bench(spec, c.make);
  KavROM& rom = *bench.rom;
  EXPECT_EQ(rom._port->baudrate(), KavROM::KAV_ROM_BAUD);
  bench.connect();
  EXPECT_TRUE(bench.module.wait_for("boot rom", 1s));
  EXPECT_TRUE(bench.module.wait_for("sync at 115200", 1s));

  // KAV110 is driven through KAV100ROM but lays its MAC out differently in the registers;
  // MacFromThreeRegisters checks it instead.
  if (std::string(c.family) != "KAV110") {
    EXPECT_EQ(rom.read_mac(), spec.mac);
  }
  EXPECT_EQ(rom.get_crystal_freq(), spec.crystal_mhz);
  EXPECT_NE(rom.get_chip_description().find("revision 3"), std::string::npos);
  EXPECT_EQ(rom.get_secure_boot_enabled(), spec.secure_boot);
  EXPECT_EQ(rom.get_flash_encryption_enabled(), spec.flash_encryption);
  EXPECT_EQ(rom.read_reg(rom.DR_REG_SYSCON_BASE + 0x7C) >> 31, 1u);

  // the eFuse words give back the module's fields and a fitting MAC CRC
  const chip::EfuseLayout& layout = chip::efuse_layout(c.family);
  std::vector<std::uint32_t> words;
  // The registers are 32-bit words four bytes apart, so word 3 is read from first_word + 12. They
  // are joined into one value, in which the layout then finds fields by name.
  for (int i = 0; i < layout.words; ++i) words.push_back(rom.read_reg(layout.first_word + 4 * i));
  const chip::EfuseComposite value = chip::compose_efuse(words, layout.first_word_lowest);
  // KAV200-L8 and KAV200-T9 have no fields, so for them this loop checks nothing and the MAC check
  // below carries the eFuse test.
  for (const auto& [name, expected] : c.fields) EXPECT_EQ(chip::get_field(value, layout.field(name)), expected) << name;
  const std::string family = c.family;
  // KAV100 keeps the address in two groups, three high bytes and four low ones, with a CRC over
  // each. The other branch expects six bytes in MAC order under a single CRC, and KAV110 takes
  // neither branch.
  if (family == "KAV100") {
    std::vector<std::uint8_t> high, low;
    for (int i = 0; i < 3; ++i) high.push_back(chip::get_field(value, layout.field("mac_high" + std::to_string(i))));
    for (int i = 0; i < 4; ++i) low.push_back(chip::get_field(value, layout.field("mac_low" + std::to_string(i))));
    EXPECT_EQ(chip::get_field(value, layout.field("mac_crc_high")), chip::calcrc(high));
    EXPECT_EQ(chip::get_field(value, layout.field("mac_crc_low")), chip::calcrc(low));
  } else if (family != "KAV110") {
    std::vector<std::uint8_t> mac;
    for (int i = 0; i < 6; ++i) mac.push_back(chip::get_field(value, layout.field("mac" + std::to_string(i))));
    EXPECT_EQ(mac, std::vector<std::uint8_t>(spec.mac.begin(), spec.mac.end()));
    EXPECT_EQ(chip::get_field(value, layout.field("mac_crc")), chip::calcrc(mac));
  }

  EXPECT_THROW(rom.flash_id(), KavError);  // flash commands need the attach first
  rom.flash_spi_attach(0);
  EXPECT_EQ(rom.flash_id(), 0x1740EFu);

  const std::uint32_t base = modsim::image_entry_base(c.family);
  // 0xC0 is the frame delimiter, so each of these 3000 bytes takes two on the line. The segment is
  // 3004 bytes long, and the entry at base + 0x400, its byte 1024, lies inside it.
  const std::vector<kavtool::ImageSegment> segments = {{base, std::string(3000, '\xC0') + "code"},
                                                       {0x3FFB0000, "data"}};
  load(rom, segments, base + 0x400);
  ASSERT_TRUE(bench.module.wait_for("image started", 1s));
  const auto image = bench.module.started_image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->entry, base + 0x400);
  ASSERT_EQ(image->segments.size(), 2u);
  EXPECT_EQ(image->segments[0].data, segments[0].data);
  EXPECT_EQ(image->segments[1].addr, 0x3FFB0000u);
  EXPECT_EQ(bench.module.mode(), EmulatedSlot::Mode::image);
}

INSTANTIATE_TEST_SUITE_P(
    AllFamilies, RomFamilyTest,
    testing::Values(
        FamilyCase{"KAV100", maker<kavtool::KAV100ROM>(), {{"flash_code_a", 0x10}, {"flash_code_b", 0x04}}},
        FamilyCase{"KAV110", maker<kavtool::KAV100ROM>(), {{"flash_code_a", 0x30}}},
        FamilyCase{"KAV200", maker<kavtool::KAV200ROM>(), {{"package", 9}, {"single_core", 1}, {"rev3_52", 1}}},
        FamilyCase{"KAV200-M1", maker<kavtool::KAV200M1ROM>(), {{"flash", 9}, {"psram", 5}}},
        FamilyCase{"KAV200-L7", maker<kavtool::KAV200L7ROM>(), {{"flash", 17}, {"package", 2}}},
        FamilyCase{"KAV200-L5", maker<kavtool::KAV200L5ROM>(), {{"flash", 13}, {"package", 5}}},
        FamilyCase{"KAV200-M4", maker<kavtool::KAV200M4ROM>(), {{"flash", 10}, {"psram", 6}, {"package", 3}}},
        FamilyCase{"KAV200-L8", maker<kavtool::KAV200L8ROM>(), {}},
        FamilyCase{"KAV200-T9", maker<kavtool::KAV200T9ROM>(), {}}),
    [](const testing::TestParamInfo<FamilyCase>& info) {
      // GoogleTest accepts only letters, digits and underscores here, so KAV200-M1 becomes
      // KAV200M1. Two families that differed only in dashes would collide.
      std::string name = info.param.family;
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name;
    });

// 18 FE 34 fills one register as 0x0018FE34, the last byte 0x56 is on top of the next one, and the
// middle bytes 12 34 are the low half of the third.
TEST(Kav110, MacFromThreeRegisters) {
  ModuleSpec spec = spec_for("KAV110");
  spec.mac = {0x18, 0xFE, 0x34, 0x12, 0x34, 0x56};
  Bench bench(spec, maker<kavtool::KAV100ROM>());
  bench.connect();
  EXPECT_EQ(bench.rom->read_reg(0x3FF00054), 0x0018FE34u);
  EXPECT_EQ(bench.rom->read_reg(0x3FF00058) & 0xFF000000u, 0x56000000u);
  EXPECT_EQ(bench.rom->read_reg(0x3FF0005C) & 0xFFFFu, 0x1234u);

  ModuleSpec no_oui = spec;
  no_oui.mac = {0, 0, 0, 0x12, 0x34, 0x56};
  Bench zero(no_oui, maker<kavtool::KAV100ROM>());
  zero.connect();
  EXPECT_EQ(zero.rom->read_reg(0x3FF00054), 0u);  // the downloader's "Unknown OUI"
}

// The three ways the station raises the rate before a load.
TEST(RomRate, WriteRegisterPacketOfKav100) {
  Bench bench(spec_for("KAV100"), maker<kavtool::KAV100ROM>());
  bench.connect();
  std::string payload;
  // 52000000 / 460800 is 112.8, cut to 112, so the module runs at 464286 baud against the host's
  // 460800, about 0.8 percent apart.
  for (std::uint32_t word : {0x60000014u, 52000000u / 460800u, 0x0FFFFFFFu, 20000u}) kavtool::put_u32(payload, word);
  bench.rom->write(kavtool::encode_packet({kavtool::kRequest, KavROM::KAV_WRITE_REG, 0, payload}));
  // The packet has to leave at the old rate, so the host changes its own rate only after the flush
  // and the pause. flush_input then drops whatever came in during the change, which could
  // otherwise be read as an answer.
  bench.rom->_port->flush();
  std::this_thread::sleep_for(10ms);
  bench.rom->_set_port_baudrate(460800);
  bench.rom->flush_input();
  ASSERT_TRUE(bench.module.wait_for("rate 464286", 1s));  // 52 MHz / 112, within the tolerance
  EXPECT_EQ(bench.rom->read_reg(0x3FF00054) & 0xFF, 0x9Eu);
}

TEST(RomRate, ChangeBaudCommandOfKav200) {
  Bench bench(spec_for("KAV200"), maker<kavtool::KAV200ROM>());
  bench.connect();
  std::string payload;
  kavtool::put_u32(payload, 921600);
  kavtool::put_u32(payload, 0);
  // command returns once the ROM has answered at the old rate, so the host must not switch before
  // this line is done.
  bench.rom->command(KavROM::KAV_CHANGE_BAUDRATE, payload);
  bench.rom->_set_port_baudrate(921600);
  std::this_thread::sleep_for(50ms);
  bench.rom->flush_input();
  EXPECT_EQ(bench.module.device_rate(), 921600);
  EXPECT_EQ(bench.module.port1()->baudrate(), 921600);
  EXPECT_EQ(bench.rom->read_mac(), bench.module.module_spec()->mac);
}

TEST(RomRate, LibraryChangeBaudAndAWrongRate) {
  Bench bench(spec_for("KAV200-L7"), maker<kavtool::KAV200L7ROM>());
  bench.connect();
  // Moves the module and the host port together, which the two tests above do step by step.
  bench.rom->change_baud(800000);
  EXPECT_EQ(bench.module.device_rate(), 800000);
  EXPECT_EQ(bench.rom->_port->baudrate(), 800000);
  EXPECT_EQ(bench.rom->read_mac(), bench.module.module_spec()->mac);

  bench.rom->_set_port_baudrate(460800);  // the ROM was not told
  const auto start = Clock::now();
  try {
    bench.rom->read_reg(bench.rom->EFUSE_BASE + 0x44);
    // FAIL returns from the test and by default does not throw, so the handler below cannot
    // swallow it.
    FAIL() << "answered at the wrong rate";
  } catch (const KavError& error) {
    EXPECT_NE(std::string(error.what()).find("no answer from the ROM to READ_REG"), std::string::npos) << error.what();
  }
  EXPECT_LT(Clock::now() - start, KavROM::kRetries * KavROM::kCommandTimeout + testsupport::within(1s));
}

TEST(RomProtocol, NoiseBeforeAFrameAndACorruptedBlock) {
  Bench bench(spec_for("KAV200-M1"), maker<kavtool::KAV200M1ROM>());
  bench.connect();
  bench.module.port1()->device_write("ets noise \xC0\xC0 more\xC0");
  EXPECT_EQ(bench.rom->read_mac(), bench.module.module_spec()->mac);

  bench.rom->mem_begin(4, 1, KavROM::KAV_RAM_BLOCK, 0x40000000);
  std::string block;
  // The block header is four words: data length 4, sequence number 0 and two zeros. The checksum
  // covers the data alone: 0xEF ^ 'a' ^ 'b' ^ 'c' ^ 'd' is 0xEB, and the flipped bit makes it
  // 0xEA.
  for (std::uint32_t word : {4u, 0u, 0u, 0u}) kavtool::put_u32(block, word);
  block += "abcd";
  try {
    bench.rom->command(kavtool::MEM_DATA, block, kavtool::data_checksum("abcd") ^ 1);
    FAIL() << "corrupted block stored";
  } catch (const KavError& error) {
    EXPECT_STREQ(error.what(), "MEM_DATA failed: ROM error 0x07");
  }
  EXPECT_TRUE(bench.module.wait_for("mem block 0 checksum wrong", 1s));
}

TEST(RomProtocol, SegmentsOfZeroOneAndOneMoreBlock) {
  Bench bench(spec_for("KAV200-T9"), maker<kavtool::KAV200T9ROM>());
  bench.connect();
  const std::string block(KavROM::KAV_RAM_BLOCK, 'b');
  // The refused mem_begin must leave nothing behind: the image started below has three segments,
  // not four.
  EXPECT_THROW(bench.rom->mem_begin(0xFFFFFFF0, 0x40000, KavROM::KAV_RAM_BLOCK, 0), KavError);  // beyond RAM
  load(*bench.rom, {{0x1000, ""}, {0x2000, block}, {0x3000, block + "+"}}, 0x2000);
  ASSERT_TRUE(bench.module.wait_for("image started", 1s));
  const auto image = bench.module.started_image();
  ASSERT_EQ(image->segments.size(), 3u);
  EXPECT_EQ(image->segments[0].data.size(), 0u);
  EXPECT_EQ(image->segments[1].data, block);
  EXPECT_EQ(image->segments[2].data, block + "+");
}

// Each request is answered late for another one first: READ_REG for the
// next address, MEM_DATA for the block before; READ_REG answers come twice.
TEST(RomProtocol, AnAnswerCountsOnlyForTheRequestJustSent) {
  // Declared before the script, whose handler refers to it, so that it outlives the script.
  std::map<std::uint32_t, std::uint32_t> asked;  // the script's own, on its thread
  ScriptedRom script("stale-answers", [&](const kavtool::Packet& request) -> std::string {
    switch (request.command) {
      case kavtool::READ_REG: {
        const std::uint32_t address = kavtool::get_u32(request.data, 0);
        // The value is the address plus the number of reads so far, so it tells which read it
        // answers: 0x1001, then 0x1002. The second copy stays in the input for the next read to
        // trip over.
        const std::string right = ScriptedRom::answer(kavtool::READ_REG, address, address + ++asked[address]);
        return ScriptedRom::answer(kavtool::READ_REG, address + 4, 0xDEAD) + right + right;
      }
      case kavtool::MEM_DATA: {
        const std::uint32_t seq = kavtool::get_u32(request.data, 4);
        // The late answer reports success for the block before. For block 2 it arrives ahead of
        // the refusal, so a client that accepted it would take the block for stored.
        const std::string late = seq > 0 ? ScriptedRom::answer(kavtool::MEM_DATA, seq - 1) : "";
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
TEST(RomProtocol, BlockTimeOutCountsTheEncodedFrame) {
  ScriptedRom script(
      "slow-line",
      [](const kavtool::Packet& request) {
        return ScriptedRom::answer(request.command, kavtool::request_echo(request));
      },
      /*paced=*/true);
  kavtool::KAV200ROM rom(script.port(), 9600);
  // At ten bits a byte, 9600 baud carries 960 bytes a second, so 1200 bytes take 1.25 s and the
  // 2400 after escaping 2.5 s. A time-out based on the payload would expire in mid-frame and send
  // the block again, and requests() would be 2.
  const std::string block(1200, '\xC0');  // 1.25 s as payload, 2.5 s framed
  rom.mem_block(block, 0);
  rom._port->flush();  // a needless retry would still be on its way
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(script.requests(), 1);
}

TEST(RomProtocol, SilentRomIsABoundedError) {
  auto wire = std::make_shared<serial::PipeWire>();  // nothing answers on it
  serial::register_pipe("silent-rom", wire);
  kavtool::KAV200ROM rom("pipe://silent-rom");
  const auto start = Clock::now();
  const auto strategies = rom._construct_reset_strategy_sequence("default_reset");
  const auto error = rom._connect_attempt(strategies.front(), "default_reset");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("no answer to SYNC"), std::string::npos) << *error;
  EXPECT_THROW(rom.read_reg(0x3FF5A000), KavError);
  EXPECT_LT(Clock::now() - start, testsupport::within(6s));
  serial::unregister_pipe("silent-rom");
}

TEST(RomProtocol, UnknownFamilyAndMissingPort) {
  // No pipe named x is registered here, yet the error is invalid_argument: the family is judged
  // before the port is opened.
  EXPECT_THROW(chip::make_rom("KAV999", "pipe://x"), std::invalid_argument);
  EXPECT_THROW(chip::make_rom("KAV200", "pipe://no-such-line"), serial::SerialError);
}

}  // namespace
