#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "chip/kavDownloader.h"
#include "kavtool/bin_image.h"
#include "scenario.h"
#include "serial/pipe_port.h"
#include "slot.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace chiptest {

// One emulated module on an in-process line and the family's downloader for
// it, configured with `part`.
struct Rig {
  modsim::EmulatedSlot module;
  std::string name;
  testsupport::RecordingLog log;
  std::unique_ptr<chip::Downloader> dl;

  Rig(modsim::ModuleSpec spec, const std::string& part, bool paced = false) : module(spec, paced), name(next_name()) {
    serial::register_pipe(name, module.port1());
    dl = chip::make_downloader(spec.family, &log, port(), 115200, part);
  }
  explicit Rig(modsim::ModuleSpec spec, bool paced = false) : Rig(spec, spec.part, paced) {}
  ~Rig() {
    dl.reset();
    serial::unregister_pipe(name);
  }

  std::string port() const { return "pipe://" + name; }

  // What a slot does before the chip check: open, reset into the ROM and
  // synchronise, with a reset after a failed attempt.
  bool connect(int rate = 115200) {
    dl->device_disconnect();
    if (!dl->device_init(port(), rate)) return false;
    dl->device_reset(*dl->kav->_port, "download");
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (dl->device_sync()) return true;
      dl->device_reset(*dl->kav->_port, "download");
    }
    return false;
  }

  static std::string next_name() {
    static std::atomic<int> count{0};
    return "chip-rig-" + std::to_string(++count);
  }
};

// A module that passes every check as `part`.
inline modsim::ModuleSpec module_for(const std::string& family, const std::string& part = "") {
  return modsim::default_module(family, part, 1, 0x0203);
}

// The family name the image reader expects of a downloader of `family`.
inline std::string reader_family(const std::string& family) {
  if (family == "KAV110") return "kav100";
  std::string name;
  for (char c : family) {
    if (c != '-') name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// A RAM test image that runs on `family`, written below `dir`.
inline std::string write_image(const testsupport::TempDir& dir, const std::string& family,
                               const std::vector<std::size_t>& segment_sizes, const std::string& file = "ram.img") {
  kavtool::FirmwareImage image;
  image.family = reader_family(family);
  const std::uint32_t base = modsim::image_entry_base(family);
  image.entrypoint = base + 0x400;
  std::uint32_t address = base;
  for (std::size_t size : segment_sizes) {
    kavtool::ImageSegment segment{address, std::string(size, '\0')};
    for (std::size_t i = 0; i < size; ++i) segment.data[i] = static_cast<char>(i * 7 + size);
    address += static_cast<std::uint32_t>(size) + 0x100;
    image.segments.push_back(segment);
  }
  const std::string path = (dir.path() / file).string();
  kavtool::save_image(image, path);
  return path;
}

}  // namespace chiptest
