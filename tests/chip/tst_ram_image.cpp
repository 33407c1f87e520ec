// Choosing the RAM test image and loading it into emulated modules.
#include "chip/ram_image.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/emulated_fixtures.h"
#include "support/print_capture.h"
#include "support/test_image.h"

namespace {

using namespace std::chrono_literals;
using testrig::write_image;
using RamImage = testrig::DownloaderTest;

// Checks how the RAM image path is picked from a settings section by crystal, and how a load then
// runs against an emulated module. The choice also sets cmd_baud on the downloader, and a port
// that has loaded its image is expected at that same rate. A load that works returns 0 and leaves
// the port open; one that fails returns 1, closes the port and logs a disconnect line.
const common::SettingsSection kFamilySection{{"signal_bin_path_26m", "ram/image_26m.img"},
                                             {"signal_bin_path_40m", "ram/image_40m.img"},
                                             {"load_ram_baud", "921600"}};

struct ChoiceCase {
  const char* family;
  const char* crystal;
  const char* image;  // empty: no image for this crystal
  int cmd_baud;
};

// 74880 needs both the KAV200-L5 and the 26 MHz crystal: the same family at 40 and the KAV100 at
// 26 both get 115200.
TEST_F(RamImage, ChoicePerCrystal) {
  const ChoiceCase cases[] = {{"KAV200-L5", "26", "ram/image_26m.img", 74880},
                              {"KAV200-L5", "40", "ram/image_40m.img", 115200},
                              {"KAV100", "26", "ram/image_26m.img", 115200},
                              {"KAV200-L7", "40", "ram/image_40m.img", 115200},
                              {"KAV200", "32", "", 0},
                              {"KAV200", "24", "", 0},
                              {"KAV200", "", "", 0}};
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " at " + c.crystal);
    auto dl = chip::make_downloader(c.family, nullptr, "COM6", 115200, "");
    dl->crystal_freq = c.crystal;
    // No row expects 1, so a match further down proves that get_ram_bin wrote the rate.
    dl->cmd_baud = 1;
    testsupport::PrintCapture printed;
    if (c.image[0] != '\0') {
      EXPECT_EQ(chip::get_ram_bin(*dl, kFamilySection, "/station"), std::string("/station/") + c.image);
      EXPECT_EQ(dl->cmd_baud, c.cmd_baud);
      EXPECT_EQ(printed.text(), "");
      continue;
    }
    EXPECT_THROW(chip::get_ram_bin(*dl, kFamilySection, "/station"), std::runtime_error);
    const bool supported = std::string(c.crystal) == "32";  // supported, but the setting is missing
    // Crystal 32 throws without printing, while 24 and an empty crystal print this line as well.
    EXPECT_EQ(printed.text(), supported ? "" : "raise get ram bin fail\n");
  }
}

TEST_F(RamImage, LoadStartsTheImageAndTalksAtItsRate) {
  testsupport::TempDir dir;
  modsim::ModuleSpec spec = module_for("KAV200-L5");
  spec.crystal_mhz = 26;
  plug(spec);
  ASSERT_TRUE(connect());
  write_image(dir, "KAV200-L5", {0x5000}, "image_26m.img");
  const std::string image = chip::get_ram_bin(downloader(), {{"signal_bin_path_26m", "image_26m.img"}}, dir.path());
  EXPECT_EQ(chip::load_to_ram(downloader(), image, 460800, log), 0);

  auto& port = *downloader().kav->_port;
  // The image went over at 460800, but the port has to end at the rate chosen for a KAV200-L5 at
  // 26 MHz.
  EXPECT_EQ(port.baudrate(), 74880);
  // No waiting time is given: the load has returned, so the entry must be there by now.
  EXPECT_TRUE(module().wait_for("rate 460800", 0ms));
  // Stops here if lines are missing, as the checks below index the log directly.
  ASSERT_GE(log.lines.size(), 4u);
  EXPECT_EQ(log.lines[0], "1 target bin is " + image);
  EXPECT_EQ(log.lines[1], "ui UART DOWNLOADing...");
  EXPECT_EQ(log.lines[2], "ui [state]Loading");
  EXPECT_EQ(log.lines[3].rfind("3 ", 0), 0u);
  EXPECT_NE(log.lines[3].find("ram test ready"), std::string::npos) << log.lines[3];
  EXPECT_EQ(log.lines[3].find('\xfe'), std::string::npos);  // not GBK: dropped

  // the image answers at 74880
  port.reset_input_buffer();
  // The input was cleared first, so that the line read below answers this command and is not
  // start-up text still in the buffer.
  port.write("kav_en_retest\r");
  port.set_timeout(1s);
  EXPECT_NE(port.readline().find("MODULE_TEST START!!!"), std::string::npos);
}

struct FailureCase {
  const char* what;
  // -1 in the rows that want no dropped connection.
  int drop_after_blocks;
  bool image_exists;
  bool stop;
  const char* logged;  // a line the failure leaves in the log
};

// googletest finds this by argument-dependent lookup when it prints a parameter; without it the
// output would show the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.what;
}

class LoadFailure : public testrig::DownloaderTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(LoadFailure, ClosesThePortAndStartsNothing) {
  const FailureCase& c = GetParam();
  testsupport::TempDir dir;
  modsim::ModuleSpec spec = module_for("KAV200-M1");
  spec.faults.drop_after_blocks = c.drop_after_blocks;
  // Only the stop row is paced, because its flag has to take effect while blocks are still going
  // out.
  plug(spec, /*paced=*/c.stop);
  ASSERT_TRUE(connect());
  // The image must span more than one block, since the stop is raised on block 0 and the drop
  // comes after 1.
  const std::string image =
      c.image_exists ? write_image(dir, "KAV200-M1", {4 * 0x4000}) : (dir.path() / "none.img").string();
  if (c.stop) {
    module().set_observer([&](const std::string& entry) {
      if (entry == "mem block 0 stored") downloader().stopFlg = true;
    });
  }
  testsupport::PrintCapture printed;
  EXPECT_EQ(chip::load_to_ram(downloader(), image, 921600, log), 1);
  // Takes the callback away before the test body ends, because it captures by reference.
  module().set_observer(nullptr);
  EXPECT_FALSE(downloader().kav->_port->is_open());
  EXPECT_TRUE(log.has(c.logged));
  EXPECT_TRUE(log.has("3 download disconnect..."));
  EXPECT_FALSE(module().started_image());
}

INSTANTIATE_TEST_SUITE_P(RamImage, LoadFailure,
                         testing::Values(FailureCase{"missing image", -1, false, false, "3 download to ram exception"},
                                         FailureCase{"connection dropped", 1, true, false, "3 download disconnect..."},
                                         FailureCase{"stop request", -1, true, true, "3 download disconnect..."}));

// A rate of 0 or below is refused before anything goes to the ROM, whichever
// way the family raises its rate.
TEST_F(RamImage, RateOfZeroOrBelowFailsTheLoad) {
  testsupport::TempDir dir;
  for (const char* family : {"KAV100", "KAV200-M1", "KAV200-L7"}) {
    for (const int rate : {0, -1}) {
      SCOPED_TRACE(std::string(family) + " at " + std::to_string(rate));
      // Each of the six pairs of family and rate plugs its own module, so that the commands
      // checked below belong to this run.
      plug(module_for(family));
      ASSERT_TRUE(connect());
      const std::string image = write_image(dir, family, {16});
      testsupport::PrintCapture printed;
      EXPECT_EQ(chip::load_to_ram(downloader(), image, rate, log), 1);
      EXPECT_TRUE(log.has("3 " + std::string(family) + " load rate: \"" + std::to_string(rate) +
                          "\" is not a rate (a whole number above 0 is needed)"));
      EXPECT_TRUE(log.has("3 download disconnect..."));
      EXPECT_FALSE(downloader().kav->_port->is_open());
      // The module may have seen no register write, no rate change and no start of a memory
      // download.
      for (const char* sent : {"command WRITE_REG", "command CHANGE_BAUDRATE", "command MEM_BEGIN"}) {
        EXPECT_FALSE(module().wait_for(sent, 0ms)) << sent;
      }
    }
  }
}

}  // namespace
