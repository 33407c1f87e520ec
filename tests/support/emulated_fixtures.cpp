/*
 * Gives tests an emulated module and the station's objects that talk to it. plug() replaces the
 * line, and the ROM and downloader objects are made on first use from the family and port of the
 * line then plugged. Each layer overrides drop_connections(), so that its object goes before the
 * line it uses. References obtained before a plug() are therefore dead after it.
 */
#include "support/emulated_fixtures.h"

#include <stdexcept>
#include <thread>

#include "chip/families.h"
#include "kavtool/targets.h"
#include "modsim/scenario.h"

namespace testrig {

using namespace std::chrono_literals;

modsim::ModuleSpec EmulatedModuleTest::module_for(const std::string& family, const std::string& part) {
  return modsim::default_module(family, part, 1, 0x0203);
}

// The log is cleared last, so nothing written while the old objects are torn down reaches the new
// test step.
EmulatedLine& EmulatedModuleTest::plug(modsim::ModuleSpec module, bool paced) {
  drop_connections();
  line_.reset();
  log.lines.clear();
  return line_.emplace(std::move(module), paced);
}

EmulatedLine& EmulatedModuleTest::plug(modsim::SlotSpec slot, bool paced) {
  drop_connections();
  line_.reset();
  log.lines.clear();
  return line_.emplace(std::move(slot), paced);
}

EmulatedLine& EmulatedModuleTest::line() {
  if (!line_) throw std::logic_error("no module plugged");
  return *line_;
}

kavtool::KavROM& RomTest::rom() {
  if (!rom_) rom_ = chip::make_rom(line().family(), line().port());
  return *rom_;
}

testing::AssertionResult RomTest::sync() {
  const auto strategies = rom()._construct_reset_strategy_sequence("default_reset");
  if (strategies.empty()) return testing::AssertionFailure() << "no reset strategy";
  if (auto error = rom()._connect_attempt(strategies.front(), "default_reset")) {
    return testing::AssertionFailure() << *error;
  }
  return testing::AssertionSuccess();
}

chip::Downloader& DownloaderTest::downloader() {
  return downloader_ ? *downloader_ : downloader(line().part());
}

// The old downloader is destroyed before the new one is made, so two never share the line.
chip::Downloader& DownloaderTest::downloader(const std::string& part) {
  downloader_.reset();
  downloader_ = chip::make_downloader(line().family(), &log, line().port(), 115200, part);
  return *downloader_;
}

bool DownloaderTest::connect(int rate) {
  chip::Downloader& dl = downloader();
  dl.device_disconnect();
  if (!dl.device_init(line().port(), rate)) return false;
  dl.device_reset(*dl.kav->_port, "download");
  // Up to three attempts, with a reset after each failure, the last included.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (dl.device_sync()) return true;
    dl.device_reset(*dl.kav->_port, "download");
  }
  return false;
}

void ImageRunningTest::load_image(const std::string& image_family, int command_baud) {
  const std::uint32_t base = modsim::image_entry_base(image_family);
  // The image is just the four bytes of "code": size 4, one block, sequence number 0. mem_finish()
  // then starts it at the same base address.
  rom().mem_begin(4, 1, kavtool::KavROM::KAV_RAM_BLOCK, base);
  rom().mem_block("code", 0);
  rom().mem_finish(base);
  port().set_baudrate(115200);
  port().set_timeout(300ms);
  startup_ = port().read(4096);
  // The start text is read at 115200 first; switching earlier would garble it. Leftover input is
  // then dropped, so later reads see only answers to commands.
  port().set_baudrate(command_baud);
  port().reset_input_buffer();
}

std::vector<std::string> ImageRunningTest::lines_until(const std::string& flag) {
  port().set_timeout(1000ms);
  std::vector<std::string> lines;
  while (true) {
    std::string line = port().readline();
    // readline() returns an empty string when its second passes in silence; the lines so far are
    // returned without the flag.
    if (line.empty()) return lines;
    lines.push_back(line);
    if (line.find(flag) != std::string::npos) return lines;
  }
}

std::string ImageRunningTest::reset_and_listen(int rate) {
  serial::SerialPort& line = port();
  line.set_baudrate(rate);
  line.set_dtr(false);
  line.set_rts(true);
  std::this_thread::sleep_for(20ms);
  line.set_dtr(true);
  line.set_rts(false);
  std::this_thread::sleep_for(20ms);
  line.set_dtr(false);
  line.set_timeout(300ms);
  return line.read(100);
}

}  // namespace testrig
