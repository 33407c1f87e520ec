// Every boot prints the ROM banner at the family's native rate: what the
// station's module-removal wait listens for.
#include <gtest/gtest.h>

#include <thread>

#include "modsim/slot.h"
#include "serial/pipe_port.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;

std::string boot_output(const std::string& family, int host_rate, bool download) {
  modsim::ModuleSpec spec;
  spec.family = family;
  modsim::EmulatedSlot module(spec);
  serial::PipePort port(module.port1(), host_rate);
  port.open();
  port.set_dtr(false);
  port.set_rts(true);
  std::this_thread::sleep_for(20ms);
  port.set_dtr(download);
  port.set_rts(false);
  std::this_thread::sleep_for(20ms);
  port.set_dtr(false);
  port.set_timeout(testsupport::within(300ms));  // a starved emulator thread boots late
  return port.read(200);
}

TEST(Banner, AtTheNativeRateOnEveryBoot) {
  EXPECT_NE(boot_output("KAV100", 74880, true).find("waiting for download"), std::string::npos);
  EXPECT_NE(boot_output("KAV200-L5", 74880, false).find("SPI_FAST_FLASH_BOOT"), std::string::npos);
  EXPECT_NE(boot_output("KAV200", 115200, true).find("KAV ROM (KAV200)"), std::string::npos);
  // the same boot heard at another rate is garbage, but it is output
  const std::string garbled = boot_output("KAV100", 115200, true);
  EXPECT_FALSE(garbled.empty());
  EXPECT_EQ(garbled.find("KAV ROM"), std::string::npos);
}

TEST(Banner, HistoryOfAResetAndBoot) {
  modsim::ModuleSpec spec;
  spec.family = "KAV200-M4";
  modsim::EmulatedSlot module(spec);
  serial::PipePort port(module.port1(), 115200);
  port.open();
  port.set_rts(true);
  port.set_dtr(true);
  port.set_rts(false);
  ASSERT_TRUE(module.wait_for("boot rom", 1s));
  const auto history = module.history();
  EXPECT_EQ(history, (std::vector<std::string>{"module 1 in", "reset", "boot rom"}));
  EXPECT_EQ(module.mode(), modsim::EmulatedSlot::Mode::rom);
}

}  // namespace
