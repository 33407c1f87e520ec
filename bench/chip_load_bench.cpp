// A downloader's load_ram of a 256 KiB RAM test image into an emulated
// module with line-rate pacing, at the family's default rate:
// efficiency = payload bytes / (elapsed seconds x rate / 10).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "chip/kavDownloader.h"
#include "kavtool/bin_image.h"
#include "modsim/scenario.h"
#include "support/emulated_line.h"

namespace {

constexpr std::size_t kImageBytes = 256 * 1024;

// Writes a one-segment image and returns its path; the caller deletes the file. The fixed seed
// gives the same bytes in each run, and the tag in the name keeps the two families' files apart.
std::string image_file(const std::string& family, const std::string& tag) {
  kavtool::FirmwareImage image;
  image.family = tag;
  image.entrypoint = modsim::image_entry_base(family) + 0x400;
  std::mt19937 random(42);
  std::string data(kImageBytes, '\0');
  for (char& c : data) c = static_cast<char>(random());
  image.segments.push_back({modsim::image_entry_base(family), data});
  const auto path = std::filesystem::temp_directory_path() / ("bench-chip-load-" + tag + ".img");
  kavtool::save_image(image, path.string());
  return path.string();
}

double load_efficiency(const std::string& family, const std::string& tag, int rate) {
  // Declared before the device, so the emulated line outlives the downloader that uses its port.
  testrig::EmulatedLine line(modsim::default_module(family, "", 1, 1), /*paced=*/true);
  const std::string path = image_file(family, tag);
  double efficiency = 0;
  auto device = chip::make_downloader(family, nullptr, line.port(), 115200, "");
  if (device->device_init(line.port(), 115200) && device->device_sync()) {
    // The clock covers load_ram alone: connecting and synchronising come before it, and the checks
    // that follow do not add to the time.
    const auto start = std::chrono::steady_clock::now();
    const bool loaded = device->load_ram(path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A figure counts only if the load succeeded, the module reported the start and the port ended
    // at the expected rate. Otherwise the efficiency stays 0, which fails the goal in main.
    if (loaded && line.module().wait_for("image started", std::chrono::seconds(2)) &&
        device->kav->_port->baudrate() == rate) {
      // Ten bits a byte make 800000 baud 80,000 bytes/s, so 262,144 bytes need at least 3.28 s; a
      // load of 3.5 s scores 93.6 %.
      efficiency = 100.0 * kImageBytes / (seconds * rate / 10.0);
    } else {
      std::fprintf(stderr, "%s: the image was not loaded at %d\n", family.c_str(), rate);
    }
  } else {
    std::fprintf(stderr, "%s: no synchronisation\n", family.c_str());
  }
  std::filesystem::remove(path);
  return efficiency;
}

}  // namespace

int main() {
  struct Case {
    const char* family;
    const char* tag;
    int rate;
  };
  bool ok = true;
  for (const Case& c : {Case{"KAV200-L7", "kav200l7", 800000}, Case{"KAV200", "kav200", 921600}}) {
    const double efficiency = load_efficiency(c.family, c.tag, c.rate);
    // The load has already run by now, so a miss by the first family does not skip the second.
    ok = ok && efficiency >= 90.0;
    std::printf("%s load_ram of 256 KiB at %d baud: %.1f%% of the line rate\n", c.family, c.rate, efficiency);
    std::fflush(stdout);
  }
  return ok ? 0 : 1;
}
