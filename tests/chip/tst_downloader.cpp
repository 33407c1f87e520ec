// The downloaders of every family against emulated modules.
#include "chip/kavDownloader.h"

#include <gtest/gtest.h>

#include <thread>

#include "chip/kavDownloader_kav100.h"
#include "chip/kavDownloader_kav200.h"
#include "common/errors.h"
#include "kavtool/slip.h"
#include "kavtool/targets.h"
#include "support/emulated_fixtures.h"
#include "support/print_capture.h"
#include "support/scripted_rom.h"
#include "support/test_image.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using testrig::write_image;
using Downloader = testrig::DownloaderTest;

// Looks for a whole entry, not a prefix. The history is held in a local so that both iterators
// belong to the same container.
bool in_history(const modsim::EmulatedSlot& module, const std::string& entry) {
  const auto history = module.history();
  return std::find(history.begin(), history.end(), entry) != history.end();
}

// Counts the entries that start with the prefix; rfind with position 0 can match only at the
// start. The text after the prefix is free, so "boot" counts both "boot firmware" and "boot rom".
int count_in_history(const modsim::EmulatedSlot& module, const std::string& prefix) {
  int count = 0;
  for (const std::string& entry : module.history()) count += entry.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

// One emulated module and what the station must make of it. An empty rate_note means that no rate
// raise is expected at all.
struct FamilyCase {
  const char* family;
  const char* part;
  int default_rate;       // load rate without one given
  const char* rate_note;  // how the emulated ROM sees the raise
  std::uint32_t attach;   // the flash attach word
  int crystal_mhz = 0;    // 0: the family's usual crystal
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages in place of a
// dump of the struct's bytes.
void PrintTo(const FamilyCase& c, std::ostream* os) {
  *os << c.family;
}

class EveryFamily : public testrig::DownloaderTest, public testing::WithParamInterface<FamilyCase> {};

// Runs a slot's whole sequence over one connection: synchronise, read the flash ID, check the
// eFuses, load. The load has to come last, since it starts the image and the module leaves its ROM
// mode.
TEST_P(EveryFamily, SynchroniseIdentifyCheckAndLoad) {
  const FamilyCase& c = GetParam();
  testsupport::TempDir dir;
  modsim::ModuleSpec spec = module_for(c.family, c.part);
  spec.mac = {0x24, 0x0A, 0xC4, 0x01, 0x02, 0x03};
  if (c.crystal_mhz != 0) spec.crystal_mhz = c.crystal_mhz;
  plug(spec);
  chip::Downloader& dl = downloader();
  // The values before a synchronisation, so that the later checks prove connecting has filled them
  // in.
  EXPECT_EQ(dl.MAC, "000000000000");
  EXPECT_EQ(dl.crystal_freq, "");

  ASSERT_TRUE(connect());
  EXPECT_EQ(dl.MAC, "240AC4010203");
  EXPECT_EQ(dl.crystal_freq, std::to_string(spec.crystal_mhz));
  // A KAV110 module is expected to describe itself under the KAV100 name, so its own family name
  // cannot be searched for.
  EXPECT_NE(dl.device_description().find(c.family == std::string("KAV110") ? "KAV100" : c.family), std::string::npos);

  ASSERT_TRUE(dl.get_flash_id(*dl.kav));
  // For the KAV110 no flash attach is sent and the IDs keep the fill values 0xFFFF and 0xFF.
  if (std::string(c.family) == "KAV110") {
    EXPECT_EQ(dl.flash_manufacturer_id, 0xFFFF);
    EXPECT_EQ(dl.flash_device_id, 0xFF);
    EXPECT_EQ(count_in_history(module(), "flash attach"), 0);
  } else {
    EXPECT_EQ(dl.flash_manufacturer_id, 0xC8);
    EXPECT_EQ(dl.flash_device_id, 0x4016);
    // The detected size code is the low byte of the device ID, 0x16 of 0x4016.
    EXPECT_EQ(dl.flash_size_detect, 0x16);
    char attach[32];
    // Eight padded lower-case digits, as in the module's history: 0x0B408446 gives "flash attach
    // 0x0b408446", which with its terminator takes 24 of the 32 bytes.
    std::snprintf(attach, sizeof attach, "flash attach 0x%08x", c.attach);
    EXPECT_TRUE(in_history(module(), attach));
  }

  EXPECT_TRUE(dl.efuse_check());
  EXPECT_FALSE(dl.secure_boot_status);
  EXPECT_NE(dl.chip_description, "");

  // one block exactly, one block and a byte, and an empty segment
  const std::string image = write_image(dir, c.family, {0x4000, 0x4001, 0});
  ASSERT_TRUE(dl.load_ram(image));
  // The raise shows up in the module's history either as a register write or as a new rate. With
  // no note, both the rate command and the register write must be absent.
  if (c.rate_note[0] != '\0') {
    EXPECT_TRUE(module().wait_for(c.rate_note, 1s)) << c.rate_note;
  } else {
    EXPECT_EQ(count_in_history(module(), "command CHANGE_BAUDRATE"), 0);
    EXPECT_EQ(count_in_history(module(), "command WRITE_REG"), 0);
  }
  // The station's own port has to follow the raise, or the two ends would talk at different rates.
  EXPECT_EQ(dl.kav->_port->baudrate(), c.default_rate);
  // The module works through the load on its own side, so its start is awaited before the mode and
  // the image are read.
  ASSERT_TRUE(module().wait_for("image started", 2s));
  EXPECT_EQ(module().mode(), modsim::EmulatedSlot::Mode::image);
  const auto started = module().started_image();
  ASSERT_TRUE(started);
  // The empty segment still counts as a segment. The assertion guards the three index accesses
  // below.
  ASSERT_EQ(started->segments.size(), 3u);
  EXPECT_EQ(started->segments[0].data.size(), 0x4000u);
  EXPECT_EQ(started->segments[1].data.size(), 0x4001u);
  EXPECT_EQ(started->segments[2].data.size(), 0u);
  // Blocks hold 0x4000 bytes and are numbered anew in each segment. 0x4000 bytes fill block 0;
  // 0x4001 bytes need blocks 0 and 1; the empty segment sends none. That makes two entries for
  // block 0, one for block 1 and none for block 2.
  EXPECT_EQ(count_in_history(module(), "mem block 0 stored"), 2);
  EXPECT_EQ(count_in_history(module(), "mem block 1 stored"), 1);
  EXPECT_EQ(count_in_history(module(), "mem block 2 stored"), 0);
}

// The KAV100 rows check that the divider follows the measured crystal: 2 * 32 MHz / 460800 is
// 138.9, cut to 138 or 0x8a, and 40 MHz gives 173 or 0xad. The KAV200 rows cover three attach
// words, 0 and two others that each serve a pair of parts.
INSTANTIATE_TEST_SUITE_P(
    Downloaders, EveryFamily,
    testing::Values(FamilyCase{"KAV100", "KAV100-A", 460800, "write register 0x60000014 = 0x00000070", 0},
                    FamilyCase{"KAV100", "KAV100-A", 460800, "write register 0x60000014 = 0x0000008a", 0, 32},
                    FamilyCase{"KAV100", "KAV105-A", 460800, "write register 0x60000014 = 0x000000ad", 0, 40},
                    FamilyCase{"KAV110", "KAV110", 115200, "", 0},
                    FamilyCase{"KAV200", "KAV200-A", 921600, "rate 921600", 0},
                    FamilyCase{"KAV200", "KAV200-G", 921600, "rate 921600", 0x0B408446},
                    FamilyCase{"KAV200", "KAV200-K", 921600, "rate 921600", 0x0B408446},
                    FamilyCase{"KAV200", "KAV200-H", 921600, "rate 921600", 0x102D7446},
                    FamilyCase{"KAV200", "KAV200-J", 921600, "rate 921600", 0x102D7446},
                    FamilyCase{"KAV200-M1", "KAV200-M1", 921600, "rate 921600", 0},
                    FamilyCase{"KAV200-L7", "KAV200-L7", 800000, "rate 800000", 0},
                    FamilyCase{"KAV200-L5", "KAV310-A", 921600, "rate 921600", 0},
                    FamilyCase{"KAV200-M4", "KAV200-M4", 700000, "rate 700000", 0},
                    FamilyCase{"KAV200-L8", "KAV200-L8", 921600, "rate 921600", 0},
                    FamilyCase{"KAV200-T9", "KAV200-T9", 921600, "rate 921600", 0}),
    [](const testing::TestParamInfo<FamilyCase>& info) {
      // GoogleTest needs unique names of letters, digits and underscores. KAV100-A appears twice,
      // so the crystal is added: KAV100_A_32MHz.
      std::string name = info.param.part;
      if (info.param.crystal_mhz != 0) name += "_" + std::to_string(info.param.crystal_mhz) + "MHz";
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(Downloader, LoaderMapClasses) {
  // An unknown family yields a null pointer, not an exception, so callers have to check the
  // result.
  EXPECT_EQ(chip::make_downloader("KAV999", nullptr, "COM6", 115200, ""), nullptr);
  // the L8 and T9 classes keep the L7 line but their own ROM constants
  const auto t9 = chip::make_downloader("KAV200-T9", nullptr, "COM6", 115200, "KAV200-T9");
  // Compares addresses: the definition must refer to the T9 constants themselves, not to a copy
  // with equal values.
  EXPECT_EQ(&t9->def.rom, &kavtool::kKav200T9Traits);
  EXPECT_NE(dynamic_cast<chip::KAV200L7Downloader*>(t9.get()), nullptr);
  const auto kav110 = chip::make_downloader("KAV110", nullptr, "COM6", 115200, "KAV110");
  EXPECT_NE(dynamic_cast<chip::KAV100Downloader*>(kav110.get()), nullptr);
}

TEST_F(Downloader, KeepsItsConnectionAndReopensAtTheSlotRate) {
  plug(module_for("KAV200-L7"));
  ASSERT_TRUE(connect(460800));
  // Kept to prove below that a second device_init reuses this ROM object instead of making
  // another.
  kavtool::KavROM* first = downloader().kav.get();
  EXPECT_TRUE(module().wait_for("sync at 115200", 1s));  // the first run opens at the ROM's rate
  downloader().device_disconnect();
  EXPECT_FALSE(downloader().kav->_port->is_open());
  testsupport::PrintCapture printed;
  // A rate of 0 is refused with a message before the port is touched, so the port stays closed.
  EXPECT_FALSE(downloader().device_init(line().port(), 0));
  EXPECT_EQ(printed.text(), "rate of " + line().port() + ": \"0\" is not a rate (a whole number above 0 is needed)\n");
  EXPECT_FALSE(downloader().kav->_port->is_open());
  // Unlike the first run, which opens at 115200 whatever the slot's rate, reopening an existing
  // connection uses the slot rate directly.
  ASSERT_TRUE(downloader().device_init(line().port(), 460800));
  EXPECT_EQ(downloader().kav.get(), first);
  EXPECT_TRUE(downloader().kav->_port->is_open());
  EXPECT_EQ(downloader().kav->_port->baudrate(), 460800);
}

TEST_F(Downloader, ResetModes) {
  plug(module_for("KAV200"));
  ASSERT_TRUE(downloader().device_init(line().port(), 115200));
  serial::SerialPort& port = *downloader().kav->_port;
  port.close();
  // The reset runs on a closed port, so device_reset has to open it before it can move the control
  // lines.
  downloader().device_reset(port, "run");  // opens the closed port first
  EXPECT_TRUE(port.is_open());
  EXPECT_TRUE(module().wait_for("boot firmware", 1s));
  EXPECT_EQ(module().mode(), modsim::EmulatedSlot::Mode::firmware);
  downloader().device_reset(port, "download");
  EXPECT_TRUE(module().wait_for("boot rom", 1s));
  EXPECT_EQ(module().mode(), modsim::EmulatedSlot::Mode::rom);
  port.close();
  downloader().device_reset(port, "sleep");  // no line changes, only opened
  EXPECT_TRUE(port.is_open());
  // A boot that must not happen cannot be waited for, so one caused by "sleep" gets 100 ms to
  // appear. The count of 2 is then the firmware boot and the ROM boot from the resets above.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count_in_history(module(), "boot"), 2);
}

TEST_F(Downloader, PortThatCannotBeOpened) {
  testsupport::PrintCapture printed;
  const auto dl = chip::make_downloader("KAV200", nullptr, "pipe://nobody-here", 115200, "KAV200-A");
  EXPECT_FALSE(dl->device_init("pipe://nobody-here", 115200));
  // A failed open leaves no half-made connection behind, and the printed message names the port.
  EXPECT_EQ(dl->kav, nullptr);
  EXPECT_NE(printed.text().find("nobody-here"), std::string::npos);
}

TEST_F(Downloader, Kav110MacFromThreeRegisters) {
  modsim::ModuleSpec spec = module_for("KAV110");
  spec.mac = {0x18, 0xFE, 0x34, 0x12, 0x34, 0x56};  // A 0x0018FE34, C 0x00001234, B 0x56......
  plug(spec);
  ASSERT_TRUE(connect());
  EXPECT_EQ(downloader().kav->read_reg(0x3FF00054), 0x0018FE34u);
  // Only the top byte of B and the low half of C belong to the MAC, hence the shift and the mask.
  // The MAC is joined in the order A, C, B.
  EXPECT_EQ(downloader().kav->read_reg(0x3FF00058) >> 24, 0x56u);
  EXPECT_EQ(downloader().kav->read_reg(0x3FF0005C) & 0xFFFF, 0x1234u);
  EXPECT_EQ(downloader().MAC, "18FE34123456");
}

TEST_F(Downloader, Kav110WithoutOuiFailsTheSynchronisation) {
  modsim::ModuleSpec spec = module_for("KAV110");
  spec.mac = {0, 0, 0, 0x12, 0x34, 0x56};
  plug(spec);
  ASSERT_TRUE(downloader().device_init(line().port(), 115200));
  // With zeros in the first three MAC bytes device_sync throws instead of returning false, and the
  // downloader's MAC keeps its initial zeros.
  try {
    downloader().device_sync();
    FAIL() << "no error";
  } catch (const kavtool::KavError& error) {
    EXPECT_STREQ(error.what(), "Unknown OUI");
  }
  EXPECT_EQ(downloader().MAC, "000000000000");
}

// A ROM class whose reset strategies the test chooses, recording the
// strategy of every connection attempt.
class ScriptedStrategiesRom : public kavtool::KAV200ROM {
 public:
  // Makes count copies of the library's first strategy, named a, b, c and so on, so that resets
  // stay real while the names tell them apart. A count of 0 leaves the sequence empty.
  ScriptedStrategiesRom(const std::string& port, std::size_t count) : kavtool::KAV200ROM(port) {
    // The qualified name calls the base version; an unqualified call would reach the override
    // below and return the still empty strategies_.
    const auto library = kavtool::KAV200ROM::_construct_reset_strategy_sequence("default_reset");
    for (std::size_t i = 0; i < count; ++i) {
      kavtool::ResetStrategy strategy = library.front();
      strategy.name = std::string(1, static_cast<char>('a' + i));
      strategies_.push_back(strategy);
    }
  }
  std::vector<kavtool::ResetStrategy> _construct_reset_strategy_sequence(const std::string&) const override {
    return strategies_;
  }
  std::optional<std::string> _connect_attempt(const kavtool::ResetStrategy& strategy,
                                              const std::string& mode) override {
    // Noted before the attempt runs, so failed attempts appear in the string too.
    attempts += strategy.name;
    return kavtool::KAV200ROM::_connect_attempt(strategy, mode);
  }
  std::string attempts;

 private:
  std::vector<kavtool::ResetStrategy> strategies_;
};

struct StrategyCase {
  std::size_t strategies;
  int answers_from_boot;  // 0: never
  bool synced;
  const char* attempts;
};

void PrintTo(const StrategyCase& c, std::ostream* os) {
  *os << c.strategies << " strategies, answers from boot " << c.answers_from_boot;
}

class SyncStrategies : public testrig::DownloaderTest, public testing::WithParamInterface<StrategyCase> {};

TEST_P(SyncStrategies, AttemptsCycleThroughTheSequence) {
  const StrategyCase& c = GetParam();
  modsim::ModuleSpec spec = module_for("KAV200");
  // Zero selects a module that stays silent. The attempt number is held at 1 or more, as it counts
  // from 1.
  spec.faults.never_sync = c.answers_from_boot == 0;
  spec.faults.sync_from_attempt = std::max(1, c.answers_from_boot);
  plug(spec);
  auto rom = std::make_unique<ScriptedStrategiesRom>(line().port(), c.strategies);
  // The reference is taken before ownership moves to the downloader and is valid while the
  // downloader keeps this ROM. Putting it in kav directly also skips device_init.
  ScriptedStrategiesRom& scripted = *rom;
  downloader().kav = std::move(rom);
  EXPECT_EQ(downloader().device_sync(), c.synced);
  EXPECT_EQ(scripted.attempts, c.attempts);
  EXPECT_EQ(downloader().MAC != "000000000000", c.synced);
}

// At most three attempts are made, wrapping round a shorter sequence: two strategies give a, b, a.
// With no strategies nothing is attempted and the synchronisation fails, though the module would
// answer the first attempt.
INSTANTIATE_TEST_SUITE_P(Downloader, SyncStrategies,
                         testing::Values(StrategyCase{1, 3, true, "aaa"}, StrategyCase{2, 3, true, "aba"},
                                         StrategyCase{3, 3, true, "abc"}, StrategyCase{0, 1, false, ""},
                                         StrategyCase{2, 0, false, "aba"}));

TEST_F(Downloader, StopEndsTheSynchronisationAfterTheAttempt) {
  modsim::ModuleSpec spec = module_for("KAV200-L7");
  spec.faults.never_sync = true;
  plug(spec);
  auto rom = std::make_unique<ScriptedStrategiesRom>(line().port(), 2);
  ScriptedStrategiesRom& scripted = *rom;
  downloader().kav = std::move(rom);
  // The flag is set while the first attempt is still running. That attempt is finished and no
  // second one follows, where the silent module would otherwise see "aba".
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    downloader().stopFlg = true;
  });
  EXPECT_FALSE(downloader().device_sync());
  stopper.join();
  EXPECT_EQ(scripted.attempts, "a");
}

TEST_F(Downloader, StopDuringTheSecondBlockSendsNoMore) {
  testsupport::TempDir dir;
  // Pacing makes the bytes take their real time on the line, which the stop in the middle of a
  // block depends on.
  plug(module_for("KAV200-L7"), /*paced=*/true);
  ASSERT_TRUE(connect());
  const std::string image = write_image(dir, "KAV200-L7", {3 * 0x4000, 100});
  // at 115200 a block takes 1.4 s on the line: stop in the middle of the second
  std::thread stopper([&] {
    // If the first block does not arrive within 5 s the thread ends without a stop, and the
    // expectations below report it.
    if (!module().wait_for("mem block 0 stored", 5s)) return;
    std::this_thread::sleep_for(700ms);
    downloader().stopFlg = true;
  });
  testsupport::PrintCapture printed;
  EXPECT_FALSE(downloader().load_ram_process(image));
  const std::string out = printed.text();
  stopper.join();
  EXPECT_NE(out.find("Downloading 49152 bytes at 40380000..."), std::string::npos) << out;
  EXPECT_EQ(out.find("Downloading 100 bytes"), std::string::npos) << out;
  // The block under way is completed and stored. Block 2, the second segment and MEM_END are not
  // sent, so the module has nothing to start.
  EXPECT_EQ(count_in_history(module(), "mem block 1 stored"), 1);
  EXPECT_EQ(count_in_history(module(), "mem block 2 stored"), 0);
  EXPECT_EQ(count_in_history(module(), "command MEM_END"), 0);
  EXPECT_FALSE(module().started_image());
}

TEST_F(Downloader, LoadFailures) {
  testsupport::TempDir dir;
  modsim::ModuleSpec spec = module_for("KAV200-M4");
  spec.faults.drop_after_blocks = 1;
  plug(spec);
  ASSERT_TRUE(connect());
  // an image for another family is refused before anything is sent
  const std::string other = write_image(dir, "KAV200-L7", {16}, "other.img");
  EXPECT_THROW(downloader().load_ram_process(other), common::FileError);
  EXPECT_THROW(downloader().load_ram_process((dir.path() / "missing.img").string()), common::FileError);
  // Both refusals above are exceptions raised while the image file is examined, so not even the
  // first load command has gone out. The ROM falling silent later is reported by a false result
  // and a printed line instead.
  EXPECT_EQ(count_in_history(module(), "command MEM_BEGIN"), 0);
  // the ROM goes silent after the first block
  const std::string image = write_image(dir, "KAV200-M4", {2 * 0x4000});
  testsupport::PrintCapture printed;
  EXPECT_FALSE(downloader().load_ram_process(image));
  const std::string out = printed.text();
  EXPECT_NE(out.find("load err->:no answer from the ROM to MEM_DATA"), std::string::npos) << out;
  EXPECT_FALSE(module().started_image());
}

// The started program need not answer MEM_END; a ROM that refuses to start
// it fails the load.
TEST_F(Downloader, MemEndErrorFailsTheLoadSilenceDoesNot) {
  struct Case {
    const char* what;
    std::optional<std::uint8_t> end_error;  // nothing: MEM_END goes unanswered
    bool loaded;
  };
  const Case cases[] = {
      {"started", 0, true}, {"no answer", std::nullopt, true}, {"refused", kavtool::kErrIncomplete, false}};
  testsupport::TempDir dir;
  const std::string image = write_image(dir, "KAV200", {100});
  for (const Case& c : cases) {
    // Plays a ROM that accepts every command except MEM_END, whose answer the case decides. An
    // empty string sends nothing back.
    testsupport::ScriptedRom rom(std::string("mem-end-") + c.what, [&](const kavtool::Packet& request) -> std::string {
      if (request.command != kavtool::MEM_END) {
        return testsupport::ScriptedRom::answer(request.command, kavtool::request_echo(request));
      }
      return c.end_error ? testsupport::ScriptedRom::answer(kavtool::MEM_END, std::nullopt, 0, *c.end_error) : "";
    });
    testsupport::RecordingLog log;
    // Declared after the ROM and the log, so it is destroyed before the log it was given and the
    // port it has open.
    auto dl = chip::make_downloader("KAV200", &log, rom.port(), 115200, "");
    ASSERT_TRUE(dl->device_init(rom.port(), 115200)) << c.what;
    testsupport::PrintCapture printed;
    EXPECT_EQ(dl->load_ram_process(image), c.loaded) << c.what;
    const std::string out = printed.text();
    // The message must appear exactly when the load fails, so an unanswered MEM_END must not print
    // it either.
    EXPECT_EQ(out.find("load err->:MEM_END failed: ROM error 0x0c") != std::string::npos, !c.loaded) << out;
  }
}

// The KAV100 rate raise is one write-register packet the station frames and
// sends without waiting for the ROM. Its divider is twice the measured
// crystal over the rate, 26 MHz before a synchronisation.
TEST_F(Downloader, Kav100RateRaisePacket) {
  struct Case {
    const char* crystal;
    int baud;
    std::uint32_t value;
  };
  // The quotient is cut, not rounded: 2 * 26 MHz / 460800 is 112.8 and gives 112. The empty
  // crystal stands for the time before a synchronisation and gives the same value as "26".
  for (const Case c : {Case{"26", 460800, 112}, Case{"26", 921600, 56}, Case{"26", 115200, 451}, Case{"", 460800, 112},
                       Case{"40", 460800, 173}, Case{"32", 921600, 69}}) {
    SCOPED_TRACE(std::string(c.crystal) + " MHz");
    auto wire = std::make_shared<serial::PipeWire>();
    const std::string name = "kav100-raise-" + std::string(c.crystal) + "-" + std::to_string(c.baud);
    serial::register_pipe(name, wire);
    chip::KAV100Downloader dl(nullptr, "pipe://" + name, 115200, "KAV100", "KAV100-A");
    ASSERT_TRUE(dl.device_init("pipe://" + name, 115200));
    dl.crystal_freq = c.crystal;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(dl.set_higher_baud(c.baud));
    EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::within(200ms));  // no answer awaited
    EXPECT_EQ(dl.kav->_port->baudrate(), c.baud);

    kavtool::SlipDecoder decoder;
    // Takes what is already on the wire without waiting. Events of other kinds than data are
    // skipped, as they carry no packet bytes.
    while (auto event = wire->next_event(0ms)) {
      if (event->kind == serial::PipeWire::Event::Kind::data) decoder.feed(event->data);
    }
    const auto frame = decoder.next_frame();
    ASSERT_TRUE(frame);
    // Lengths are given because the literals contain zero bytes. The header holds command 0x09 and
    // the size 0x0010, the 16 bytes of the four little-endian words that follow: register
    // 0x60000014, the divider, 0x0FFFFFFF and 0x4E20. A divider of 451 is 0x01C3 and goes out as
    // C3 01 00 00.
    const std::string expected =
        std::string("\x00\x09\x10\x00\x00\x00\x00\x00", 8) + std::string("\x14\x00\x00\x60", 4) +
        std::string(1, static_cast<char>(c.value & 0xFF)) + std::string(1, static_cast<char>(c.value >> 8)) +
        std::string(2, '\0') + std::string("\xff\xff\xff\x0f", 4) + std::string("\x20\x4e\x00\x00", 4);
    EXPECT_EQ(*frame, expected) << c.baud;
    // Exactly one packet may be on the wire.
    EXPECT_FALSE(decoder.next_frame());
    // The connection is closed before its pipe name is withdrawn.
    dl.kav.reset();
    serial::unregister_pipe(name);
  }
}

}  // namespace
