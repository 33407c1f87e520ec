// Firmware, module swaps and the faults of the emulator's slots.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "serial/pipe_port.h"
#include "support/emulated_fixtures.h"

namespace {

using namespace std::chrono_literals;
using modsim::EmulatedSlot;
using modsim::ModuleSpec;
using Firmware = testrig::ImageRunningTest;
using Presence = testrig::ImageRunningTest;
using Faults = testrig::ImageRunningTest;

// The station's "run" reset on PORT1, then PORT2 opened and listened to.
std::string run_reset_and_listen(EmulatedSlot& slot, int console_rate, const std::string& command = {}) {
  // DTR off with RTS on holds EN low. Dropping RTS while DTR stays off lets EN rise with IO0 high,
  // and that boots the firmware instead of the ROM.
  serial::PipePort port1(slot.port1(), 115200, "port1");
  port1.open();
  port1.set_dtr(false);
  port1.set_rts(true);
  std::this_thread::sleep_for(50ms);
  port1.set_rts(false);
  serial::PipePort port2(slot.port2(), console_rate, "port2");
  port2.open();
  // The pause lets the boot text pass and the reset drops it, so the read below returns the answer
  // alone and callers can compare it exactly, as with "OK\r\n".
  if (!command.empty()) {
    std::this_thread::sleep_for(500ms);
    port2.reset_input_buffer();
    port2.write(command + "\r\n");
  }
  // Far fewer than 4096 bytes come, so the read ends by its time-out and returns what has arrived
  // until then.
  port2.set_timeout(800ms);
  return port2.read(4096);
}

// The same slot is reset twice and prints both times. Heard at 115200 the text is readable; heard
// at 9600 bytes still arrive, but the version cannot be made out.
TEST_F(Firmware, BootPrintsAfterARunResetAtItsOwnRate) {
  EmulatedSlot& slot = plug(module_for("KAV200-L7")).module();
  const std::string heard = run_reset_and_listen(slot, 115200);
  EXPECT_NE(heard.find("firmware version: ver_1.0.0\r\n"), std::string::npos) << heard;
  EXPECT_NE(heard.find("AT ready"), std::string::npos);
  const std::string garbled = run_reset_and_listen(slot, 9600);
  EXPECT_FALSE(garbled.empty());
  EXPECT_EQ(garbled.find("ver_1.0.0"), std::string::npos);
}

// PORT2 is opened before the reset, so boot text could not slip by unheard. A download reset
// starts the ROM, and the firmware stays quiet.
TEST_F(Firmware, NothingOnADownloadReset) {
  EmulatedSlot& slot = plug(module_for("KAV200-L7")).module();
  serial::PipePort port2(slot.port2(), 115200, "port2");
  port2.open();
  reset_and_listen(115200);
  port2.set_timeout(500ms);
  EXPECT_EQ(port2.read(100), "");
}

// Each case has a slot of its own. The unique_ptr is a temporary that lives until the end of the
// full expression, so the slot outlasts the reset and the listening.
TEST_F(Firmware, CommandsAndFaults) {
  EXPECT_EQ(run_reset_and_listen(*std::make_unique<EmulatedSlot>(module_for("KAV200-L7")), 115200, "AT"), "OK\r\n");
  EXPECT_EQ(run_reset_and_listen(*std::make_unique<EmulatedSlot>(module_for("KAV200-L7")), 115200, "AT+NOPE"),
            "ERROR\r\n");

  // Only the version line goes away; the rest of the boot text still comes, which tells this fault
  // from a silent firmware.
  ModuleSpec no_version = module_for("KAV200-L7");
  no_version.firmware.print_version = false;
  const std::string heard = run_reset_and_listen(*std::make_unique<EmulatedSlot>(no_version), 115200);
  EXPECT_NE(heard.find("AT ready"), std::string::npos);
  EXPECT_EQ(heard.find("version"), std::string::npos);

  // A silent firmware leaves commands unanswered too, so even AT brings an empty string.
  ModuleSpec silent = module_for("KAV200-L7");
  silent.firmware.silent = true;
  EXPECT_EQ(run_reset_and_listen(*std::make_unique<EmulatedSlot>(silent), 115200, "AT"), "");
}

// The firmware speaks on the port that also drives the reset lines, so the port is opened at the
// firmware's 921600 from the start and kept open across the reset.
TEST_F(Firmware, OnPort1) {
  ModuleSpec spec = module_for("KAV200-L7");
  spec.firmware.on_port1 = true;
  spec.firmware.on_port2 = false;
  spec.firmware.baud = 921600;
  EmulatedSlot& slot = plug(spec).module();
  serial::PipePort port1(slot.port1(), 921600, "port1");
  port1.open();
  port1.set_rts(true);
  std::this_thread::sleep_for(50ms);
  port1.set_rts(false);
  port1.set_timeout(800ms);
  EXPECT_NE(port1.read(4096).find("firmware version: ver_1.0.0"), std::string::npos);
}

// With removal_resets at 2 the module still answers two resets after the last SYNC and is gone at
// the third. The next one comes in once insert_pause is over.
TEST_F(Presence, TestedModuleGoesOutAndTheNextComesIn) {
  modsim::SlotSpec spec;
  spec.modules = {module_for("KAV200"), module_for("KAV200")};
  spec.modules[1].mac = {0x24, 0x0A, 0xC4, 0x00, 0x00, 0x02};
  spec.removal_resets = 2;
  // Has to outlast the failing sync() on the empty slot below, or module 2 could answer it, and
  // stay under the 2 s allowed for "module 2 in".
  spec.insert_pause = 1500ms;
  EmulatedSlot& slot = plug(spec).module();
  ASSERT_TRUE(sync());
  load_image("KAV200");
  // the module-removal wait: two resets still find it, the third does not
  EXPECT_NE(reset_and_listen(115200).find("KAV ROM"), std::string::npos);
  EXPECT_NE(reset_and_listen(115200).find("KAV ROM"), std::string::npos);
  EXPECT_EQ(reset_and_listen(115200), "");
  // The silent reset above already showed the module gone, so a short wait for the entry is
  // enough.
  EXPECT_TRUE(slot.wait_for("module 1 out", 100ms));
  EXPECT_EQ(slot.mode(), EmulatedSlot::Mode::empty);
  EXPECT_FALSE(sync());  // an empty slot answers nothing
  ASSERT_TRUE(slot.wait_for("module 2 in", 2s));
  ASSERT_TRUE(sync());
  EXPECT_EQ(rom().read_mac()[5], 0x02);
}

// A module the station failed goes out as a tested one does: the removal
// wait's resets bring no SYNC.
TEST_F(Presence, FailedModuleGoesOutAfterTheRemovalResets) {
  // The module goes out the same way whether it ever answered a SYNC or not, so a slot with a dead
  // module does not block its queue.
  for (const bool answers : {false, true}) {  // no sync; synchronised, then the chip check failed
    SCOPED_TRACE(answers ? "chip check failed" : "no sync");
    modsim::SlotSpec spec;
    spec.modules = {module_for("KAV200")};
    spec.modules[0].faults.never_sync = !answers;
    spec.removal_resets = 2;
    EmulatedSlot& slot = plug(spec).module();
    EXPECT_EQ(static_cast<bool>(sync()), answers);
    EXPECT_NE(reset_and_listen(115200).find("KAV ROM"), std::string::npos);
    EXPECT_NE(reset_and_listen(115200).find("KAV ROM"), std::string::npos);
    EXPECT_EQ(reset_and_listen(115200), "");
    EXPECT_TRUE(slot.wait_for("module 1 out", 100ms));
  }
}

// Resets that a SYNC follows are the station testing, not waiting: the count
// starts again after each, also once the image ran.
TEST_F(Presence, SyncStartsTheCountAgain) {
  // The count runs to 1 at the first reset, back to 0 at the second SYNC, then to 1 and 2 with the
  // module still in, and the third reset finds the slot empty. Without the restart the reset
  // before the SYNC would still count, and the module would be gone one reset early.
  modsim::SlotSpec spec;
  spec.modules = {module_for("KAV200")};
  spec.removal_resets = 2;
  EmulatedSlot& slot = plug(spec).module();
  ASSERT_TRUE(sync());
  load_image("KAV200");
  EXPECT_NE(reset_and_listen(115200).find("KAV ROM"), std::string::npos);
  ASSERT_TRUE(sync());
  EXPECT_NE(reset_and_listen(115200).find("KAV ROM"), std::string::npos);
  EXPECT_NE(reset_and_listen(115200).find("KAV ROM"), std::string::npos);
  EXPECT_TRUE(slot.module_spec());
  EXPECT_EQ(reset_and_listen(115200), "");
}

// Four resets are twice removal_resets, and a module without stay_in would be gone at the third.
TEST_F(Presence, StayingModuleStaysIn) {
  modsim::SlotSpec spec;
  spec.modules = {module_for("KAV200")};
  spec.modules[0].stay_in = true;
  spec.removal_resets = 2;
  plug(spec);
  ASSERT_TRUE(sync());
  load_image("KAV200");
  for (int i = 0; i < 4; ++i) EXPECT_NE(reset_and_listen(115200).find("KAV ROM"), std::string::npos);
}

// The slot's thread held up while the host makes a download reset, as on a
// loaded machine: the boot mode is latched at the times the host set the
// lines, not when the thread catches up with them.
TEST_F(Faults, ResetLatchedAtTheHostsTimesWhenTheSlotIsLate) {
  std::promise<void> host_done;
  std::shared_future<void> go = host_done.get_future().share();
  EmulatedSlot slot(modsim::SlotSpec{{module_for("KAV200-L7")}}, false,
                    [go](const std::string& entry) {
                      // Holds the slot's thread at its "reset" entry until the host has set all
                      // its lines.
                      if (entry == "reset") go.wait();
                    });
  serial::PipePort port1(slot.port1(), 115200, "port1");
  port1.open();
  port1.set_dtr(false);
  port1.set_rts(true);
  ASSERT_TRUE(slot.wait_for("reset", 1s));
  std::this_thread::sleep_for(100ms);
  port1.set_dtr(true);  // EN up with IO0 low
  port1.set_rts(false);
  std::this_thread::sleep_for(50ms);
  port1.set_dtr(false);
  // Both lines are off by now, so a slot that went by their present state would see IO0 high and
  // boot the firmware. Only the times stored with each change give the ROM boot.
  host_done.set_value();
  EXPECT_TRUE(slot.wait_for("boot rom", 1s));
  // A wait of 0 ms looks only at what is already logged, and "boot rom" has been seen by then.
  EXPECT_FALSE(slot.wait_for("boot firmware", 0ms));
}

TEST_F(Faults, Synchronisation) {
  ModuleSpec never = module_for("KAV200-L7");
  never.faults.never_sync = true;
  plug(never);
  EXPECT_FALSE(sync());

  // Counting starts at 1: with sync_from_attempt at 2 the first sync() fails and the second
  // succeeds.
  ModuleSpec late_sync = module_for("KAV200-L7");
  late_sync.faults.sync_from_attempt = 2;
  plug(late_sync);
  EXPECT_FALSE(sync());
  EXPECT_TRUE(sync());
}

TEST_F(Faults, NoiseAndLateAnswersStillWork) {
  ModuleSpec spec = module_for("KAV200-L7");
  spec.faults.noise_bursts = true;
  spec.faults.late_answers = 300ms;
  spec.crystal_mhz = 24;
  spec.secure_boot = true;
  plug(spec);
  ASSERT_TRUE(sync());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rom().get_crystal_freq(), 24);
  // Shows that the delay was really in force, so the right answers around it were got in spite of
  // it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_TRUE(rom().get_secure_boot_enabled());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rom().read_mac(), spec.mac);
  // The rate change goes through the same noise and delay; the read after it works only if both
  // ends have changed over.
  rom().change_baud(921600);
  EXPECT_EQ(rom().read_mac(), spec.mac);
}

// The delayed read times out and is sent again. Its first answer still comes later, when other
// reads are waiting, and must not be taken for theirs.
TEST_F(Faults, ReadAnsweredBeyondTheTimeOutShiftsNoLaterRead) {
  ModuleSpec spec = module_for("KAV200-L7");
  spec.faults.late_read_reg = 2;  // the second word of the MAC
  EmulatedSlot& slot = plug(spec).module();
  ASSERT_TRUE(sync());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rom().read_mac(), spec.mac);  // the retry is answered at once
  EXPECT_TRUE(slot.wait_for("read 2 answered late", 100ms));
  // the late answer arrives among these reads
  const std::uint32_t revision = rom().DR_REG_SYSCON_BASE + 0x80;
  // Runs 300 ms past the delay, counted from before the read, so the late answer falls inside the
  // loop. Reading the revision and the MAC by turns makes an answer shifted by one show up as a
  // wrong value.
  while (std::chrono::steady_clock::now() - start < modsim::EmulatedRom::kLateReadDelay + 300ms) {
    EXPECT_EQ(rom().read_reg(revision) & 0xFF, static_cast<std::uint32_t>(spec.revision));
    ASSERT_EQ(rom().read_mac(), spec.mac);
  }
}

// The image is announced as three blocks. Block 0 is accepted, block 1 is the second one and
// brings the drop, so the host's call for it throws.
TEST_F(Faults, ConnectionDroppedDuringTheLoad) {
  ModuleSpec spec = module_for("KAV200-L7");
  spec.faults.drop_after_blocks = 2;
  EmulatedSlot& slot = plug(spec).module();
  std::atomic<int> dropped{0};
  // The handler is given the number of the port that dropped, here 1 for PORT1.
  slot.set_drop_handler([&](int port) { dropped = port; });
  ASSERT_TRUE(sync());
  const std::string block(kavtool::KavROM::KAV_RAM_BLOCK, 'x');
  rom().mem_begin(3 * block.size(), 3, block.size(), modsim::image_entry_base("KAV200-L7"));
  rom().mem_block(block, 0);
  EXPECT_THROW(rom().mem_block(block, 1), kavtool::KavError);
  EXPECT_EQ(dropped, 1);
  EXPECT_TRUE(slot.wait_for("connection dropped after 2 blocks", 100ms));
}

}  // namespace
