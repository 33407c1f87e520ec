// Firmware, module swaps and the faults of the emulator's slots.
#include <gtest/gtest.h>

#include <thread>

#include "station_side.h"

namespace {

using namespace std::chrono_literals;
using modsim::EmulatedSlot;
using modsim::ModuleSpec;

// A module with default settings apart from its family; the tests then change just the fields they
// are about.
ModuleSpec module(const std::string& family = "KAV200-L7") {
  ModuleSpec spec;
  spec.family = family;
  return spec;
}

// The station's "run" reset on PORT1, then PORT2 opened and listened to.
std::string run_reset_and_listen(EmulatedSlot& slot, int console_rate, const std::string& command = {}) {
  // RTS on holds the module in reset, and DTR off leaves the boot pin high, so releasing RTS
  // starts the firmware instead of the ROM's download mode.
  serial::PipePort port1(slot.port1(), 115200, "port1");
  port1.open();
  port1.set_dtr(false);
  port1.set_rts(true);
  std::this_thread::sleep_for(50ms);
  port1.set_rts(false);
  serial::PipePort port2(slot.port2(), console_rate, "port2");
  port2.open();
  // The half second lets the boot text arrive so that it can be thrown away. Without this the
  // reply would come back behind the version line, and the exact comparisons with "OK\r\n" would
  // fail.
  if (!command.empty()) {
    std::this_thread::sleep_for(500ms);
    port2.reset_input_buffer();
    port2.write(command + "\r\n");
  }
  port2.set_timeout(800ms);
  return port2.read(4096);
}

TEST(Firmware, BootPrintsAfterARunResetAtItsOwnRate) {
  EmulatedSlot slot(module());
  const std::string heard = run_reset_and_listen(slot, 115200);
  EXPECT_NE(heard.find("firmware version: ver_1.0.0\r\n"), std::string::npos) << heard;
  EXPECT_NE(heard.find("AT ready"), std::string::npos);
  // The second call resets the same slot, so the firmware boots and prints again. At the wrong
  // rate something must still be heard, but not readable text.
  const std::string garbled = run_reset_and_listen(slot, 9600);
  EXPECT_FALSE(garbled.empty());
  EXPECT_EQ(garbled.find("ver_1.0.0"), std::string::npos);
}

TEST(Firmware, NothingOnADownloadReset) {
  EmulatedSlot slot(module());
  StationSide station(slot, "KAV200-L7");
  // Opened ahead of the reset, so that text printed while reset_and_listen is still busy on PORT1
  // would be noticed too.
  serial::PipePort port2(slot.port2(), 115200, "port2");
  port2.open();
  station.reset_and_listen(115200);
  port2.set_timeout(500ms);
  EXPECT_EQ(port2.read(100), "");
}

TEST(Firmware, CommandsAndFaults) {
  // The helper takes a non-const reference, which a temporary slot cannot bind to; the
  // dereferenced unique_ptr can, and it lives until the statement ends. Each check thus starts
  // with a fresh module.
  EXPECT_EQ(run_reset_and_listen(*std::make_unique<EmulatedSlot>(module()), 115200, "AT"), "OK\r\n");
  EXPECT_EQ(run_reset_and_listen(*std::make_unique<EmulatedSlot>(module()), 115200, "AT+NOPE"), "ERROR\r\n");

  ModuleSpec no_version = module();
  no_version.firmware.print_version = false;
  const std::string heard = run_reset_and_listen(*std::make_unique<EmulatedSlot>(no_version), 115200);
  EXPECT_NE(heard.find("AT ready"), std::string::npos);
  EXPECT_EQ(heard.find("version"), std::string::npos);

  ModuleSpec silent = module();
  silent.firmware.silent = true;
  EXPECT_EQ(run_reset_and_listen(*std::make_unique<EmulatedSlot>(silent), 115200, "AT"), "");
}

TEST(Firmware, OnPort1) {
  ModuleSpec spec = module();
  spec.firmware.on_port1 = true;
  spec.firmware.on_port2 = false;
  // PORT1 below is opened at this same rate, as any other would give garbled text.
  spec.firmware.baud = 921600;
  EmulatedSlot slot(spec);
  serial::PipePort port1(slot.port1(), 921600, "port1");
  port1.open();
  port1.set_rts(true);
  std::this_thread::sleep_for(50ms);
  port1.set_rts(false);
  port1.set_timeout(800ms);
  EXPECT_NE(port1.read(4096).find("firmware version: ver_1.0.0"), std::string::npos);
}

TEST(Presence, TestedModuleGoesOutAndTheNextComesIn) {
  modsim::SlotSpec spec;
  spec.modules = {module("KAV200"), module("KAV200")};
  // Both modules are of one family, so the last MAC byte is what tells the second from the first
  // at the end.
  spec.modules[1].mac = {0x24, 0x0A, 0xC4, 0x00, 0x00, 0x02};
  spec.removal_resets = 2;
  // Long enough for the failing sync below to finish while the slot is still empty; the 2 s wait
  // for module 2 then covers the rest.
  spec.insert_pause = 1500ms;
  EmulatedSlot slot(spec);
  StationSide station(slot, "KAV200");
  ASSERT_TRUE(station.sync());
  station.load_image("KAV200");
  // the module-removal wait: two resets still find it, the third does not
  EXPECT_NE(station.reset_and_listen(115200).find("KAV ROM"), std::string::npos);
  EXPECT_NE(station.reset_and_listen(115200).find("KAV ROM"), std::string::npos);
  // With removal_resets = 2 the module survives resets one and two and is gone at the third, which
  // hears silence instead of the ROM's banner.
  EXPECT_EQ(station.reset_and_listen(115200), "");
  EXPECT_TRUE(slot.wait_for("module 1 out", 100ms));
  EXPECT_EQ(slot.mode(), EmulatedSlot::Mode::empty);
  EXPECT_FALSE(station.sync());  // an empty slot answers nothing
  ASSERT_TRUE(slot.wait_for("module 2 in", 2s));
  ASSERT_TRUE(station.sync());
  EXPECT_EQ(station.rom->read_mac()[5], 0x02);
}

// A module the station failed goes out as a tested one does: the removal
// wait's resets bring no SYNC.
TEST(Presence, FailedModuleGoesOutAfterTheRemovalResets) {
  for (const bool answers : {false, true}) {  // no sync; synchronised, then the chip check failed
    SCOPED_TRACE(answers ? "chip check failed" : "no sync");
    modsim::SlotSpec spec;
    spec.modules = {module("KAV200")};
    // The first round never gets an answer to SYNC, the second does and then stops. Neither loads
    // an image, so removal must not depend on one having run.
    spec.modules[0].faults.never_sync = !answers;
    spec.removal_resets = 2;
    EmulatedSlot slot(spec);
    StationSide station(slot, "KAV200");
    // The reset within this attempt does not use up the allowance, even when SYNC goes unanswered:
    // two more resets still find the module.
    EXPECT_EQ(station.sync(), answers);
    EXPECT_NE(station.reset_and_listen(115200).find("KAV ROM"), std::string::npos);
    EXPECT_NE(station.reset_and_listen(115200).find("KAV ROM"), std::string::npos);
    EXPECT_EQ(station.reset_and_listen(115200), "");
    EXPECT_TRUE(slot.wait_for("module 1 out", 100ms));
  }
}

// Resets that a SYNC follows are the station testing, not waiting: the count
// starts again after each, also once the image ran.
TEST(Presence, SyncStartsTheCountAgain) {
  modsim::SlotSpec spec;
  spec.modules = {module("KAV200")};
  spec.removal_resets = 2;
  EmulatedSlot slot(spec);
  StationSide station(slot, "KAV200");
  ASSERT_TRUE(station.sync());
  station.load_image("KAV200");
  EXPECT_NE(station.reset_and_listen(115200).find("KAV ROM"), std::string::npos);
  // Puts the count back from 1 to 0. Without that, the second of the two resets below would be the
  // third in all and would hear nothing.
  ASSERT_TRUE(station.sync());
  EXPECT_NE(station.reset_and_listen(115200).find("KAV ROM"), std::string::npos);
  EXPECT_NE(station.reset_and_listen(115200).find("KAV ROM"), std::string::npos);
  // Reaching the limit does not take the module out by itself; the next reset does.
  EXPECT_TRUE(slot.module_spec());
  EXPECT_EQ(station.reset_and_listen(115200), "");
}

TEST(Presence, StayingModuleStaysIn) {
  modsim::SlotSpec spec;
  spec.modules = {module("KAV200")};
  spec.modules[0].stay_in = true;
  spec.removal_resets = 2;
  EmulatedSlot slot(spec);
  StationSide station(slot, "KAV200");
  ASSERT_TRUE(station.sync());
  station.load_image("KAV200");
  // Four resets, twice the limit that would send another module out.
  for (int i = 0; i < 4; ++i) EXPECT_NE(station.reset_and_listen(115200).find("KAV ROM"), std::string::npos);
}

TEST(Faults, Synchronisation) {
  ModuleSpec never = module();
  never.faults.never_sync = true;
  EmulatedSlot silent(never);
  EXPECT_FALSE(StationSide(silent, "KAV200-L7").sync());

  ModuleSpec late_sync = module();
  // Attempts count from 1: the first sync fails and the second is answered.
  late_sync.faults.sync_from_attempt = 2;
  EmulatedSlot slot(late_sync);
  StationSide station(slot, "KAV200-L7");
  EXPECT_FALSE(station.sync());
  EXPECT_TRUE(station.sync());
}

TEST(Faults, NoiseAndLateAnswersStillWork) {
  ModuleSpec spec = module();
  spec.faults.noise_bursts = true;
  spec.faults.late_answers = 300ms;
  spec.crystal_mhz = 24;
  spec.secure_boot = true;
  EmulatedSlot slot(spec);
  StationSide station(slot, "KAV200-L7");
  ASSERT_TRUE(station.sync());
  // Timing one query shows that the delay really acts, so the correct values below are read in
  // spite of it.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(station.rom->get_crystal_freq(), 24);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_TRUE(station.rom->get_secure_boot_enabled());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(station.rom->read_mac(), spec.mac);
  // Both sides change rate here, and the read after it shows that they still understand each other
  // through noise and delay.
  station.rom->change_baud(921600);
  EXPECT_EQ(station.rom->read_mac(), spec.mac);
}

TEST(Faults, ReadAnsweredBeyondTheTimeOutShiftsNoLaterRead) {
  ModuleSpec spec = module();
  // read_mac reads two registers, and sync before it adds nothing to this count, so read 2 is the
  // MAC's second word.
  spec.faults.late_read_reg = 2;  // the second word of the MAC
  EmulatedSlot slot(spec);
  StationSide station(slot, "KAV200-L7");
  ASSERT_TRUE(station.sync());
  // Taken before the delayed read, so the loop below runs past the late answer's arrival with 300
  // ms to spare.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(station.rom->read_mac(), spec.mac);  // the retry is answered at once
  EXPECT_TRUE(slot.wait_for("read 2 answered late", 100ms));
  // the late answer arrives among these reads
  const std::uint32_t revision = station.rom->DR_REG_SYSCON_BASE + 0x80;
  // Reads of different registers alternate, so a stale answer taken for the next read would show
  // up as a wrong value. Repeating a single register could hide such a shift.
  while (std::chrono::steady_clock::now() - start < modsim::EmulatedRom::kLateReadDelay + 300ms) {
    EXPECT_EQ(station.rom->read_reg(revision) & 0xFF, static_cast<std::uint32_t>(spec.revision));
    ASSERT_EQ(station.rom->read_mac(), spec.mac);
  }
}

TEST(Faults, ConnectionDroppedDuringTheLoad) {
  ModuleSpec spec = module();
  spec.faults.drop_after_blocks = 2;
  EmulatedSlot slot(spec);
  // Atomic because the slot may call the handler from another thread. Ports count from 1, so 0
  // means that no drop was reported.
  std::atomic<int> dropped{0};
  slot.set_drop_handler([&](int port) { dropped = port; });
  StationSide station(slot, "KAV200-L7");
  ASSERT_TRUE(station.sync());
  const std::string block(kavtool::KavROM::KAV_RAM_BLOCK, 'x');
  // Three blocks are announced and the connection drops at the second, so the load is still
  // unfinished when it goes.
  station.rom->mem_begin(3 * block.size(), 3, block.size(), modsim::image_entry_base("KAV200-L7"));
  station.rom->mem_block(block, 0);
  // Block numbers start at 0, so this is the second block. The station must see the drop as a
  // KavError, and the handler must name PORT1.
  EXPECT_THROW(station.rom->mem_block(block, 1), kavtool::KavError);
  EXPECT_EQ(dropped, 1);
  EXPECT_TRUE(slot.wait_for("connection dropped after 2 blocks", 100ms));
}

}  // namespace
