#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chip/kavDownloader.h"
#include "kavtool/kav_rom.h"
#include "support/emulated_line.h"
#include "support/recording_log.h"

namespace testrig {

// A test with an emulated module on an in-process line and the one log the
// station's code writes to; plug() puts a module in, replacing the last one
// and starting the log afresh.
class EmulatedModuleTest : public testing::Test {
 protected:
  // A module that passes every check as `part` (the family's first part
  // when empty), with the MAC 24:0A:C4:01:02:03.
  static modsim::ModuleSpec module_for(const std::string& family, const std::string& part = "");

  EmulatedLine& plug(modsim::ModuleSpec module, bool paced = false);
  EmulatedLine& plug(modsim::SlotSpec slot, bool paced = false);
  EmulatedLine& line();
  modsim::EmulatedSlot& module() { return line().module(); }

  testsupport::RecordingLog log;

 private:
  // What a layer holds on to the line it gives up before the line goes.
  virtual void drop_connections() {}

  std::optional<EmulatedLine> line_;
};

// The ROM boot-loader class of the plugged module's family on its line.
class RomTest : public EmulatedModuleTest {
 protected:
  kavtool::KavROM& rom();
  // One synchronisation as the first default reset strategy does it.
  testing::AssertionResult sync();

 private:
  void drop_connections() override { rom_.reset(); }

  std::unique_ptr<kavtool::KavROM> rom_;
};

// The station's downloader for the plugged module, as a slot uses it.
class DownloaderTest : public EmulatedModuleTest {
 protected:
  // Made on first use, configured with the module's part.
  chip::Downloader& downloader();
  // Made again, configured with `part`.
  chip::Downloader& downloader(const std::string& part);
  // What a slot does before the chip check: open, reset into the ROM and
  // synchronise, with a reset after a failed attempt.
  bool connect(int rate = 115200);

 private:
  void drop_connections() override { downloader_.reset(); }

  std::unique_ptr<chip::Downloader> downloader_;
};

// A module with a RAM test image running and the station's line to it.
class ImageRunningTest : public RomTest {
 protected:
  // Loads a small image for `image_family` and keeps what it prints at
  // start; the line then runs at `command_baud`.
  void load_image(const std::string& image_family, int command_baud = 115200);
  const std::string& startup() const { return startup_; }
  serial::SerialPort& port() { return *rom()._port; }
  void send(const std::string& text) { port().write(text); }
  // Lines until one contains `flag` or a second of silence.
  std::vector<std::string> lines_until(const std::string& flag);
  // A download reset as the module-removal wait does it, and what it hears.
  std::string reset_and_listen(int rate);

 private:
  std::string startup_;
};

}  // namespace testrig
