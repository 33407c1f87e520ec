// RAM load through the boot-loader layer into the emulated ROM with line-rate
// pacing: efficiency = payload bytes / (elapsed seconds x rate / 10).
#include <chrono>
#include <cstdio>
#include <random>

#include "kavtool/targets.h"
#include "support/emulated_line.h"

namespace {

// At 10 bits a byte, 921600 baud carries 92160 bytes a second, so this image needs at least about
// 2.8 s there and about 22.8 s at 115200.
constexpr std::uint32_t kImageBytes = 256 * 1024;

// Returns a percentage of the line rate. A failed sync or a damaged image gives 0, which main()
// counts as a miss of its 90% floor.
double load_efficiency(int rate) {
  modsim::ModuleSpec spec;
  spec.family = "KAV200-L7";
  testrig::EmulatedLine line(spec, /*paced=*/true);
  kavtool::KAV200L7ROM rom(line.port());
  const auto strategies = rom._construct_reset_strategy_sequence("default_reset");
  if (auto error = rom._connect_attempt(strategies.front(), "default_reset")) {
    std::fprintf(stderr, "no sync: %s\n", error->c_str());
    return 0;
  }
  if (rate != rom._port->baudrate()) rom.change_baud(rate);

  // The fixed seed gives the same image on each run, and its varied bytes let the final comparison
  // notice lost or swapped blocks.
  std::mt19937 random(42);
  std::string image(kImageBytes, '\0');
  for (char& c : image) c = static_cast<char>(random());

  // The clock starts after the sync and the baud change, so only the load itself is measured.
  const auto start = std::chrono::steady_clock::now();
  const std::uint32_t block = kavtool::KavROM::KAV_RAM_BLOCK;
  // Rounding up counts a partial last block, and substr() cuts that block at the end of the image.
  const std::uint32_t blocks = kavtool::div_roundup(kImageBytes, block);
  rom.mem_begin(kImageBytes, blocks, block, 0x40380000);
  for (std::uint32_t seq = 0; seq < blocks; ++seq) rom.mem_block(image.substr(seq * block, block), seq);
  rom.mem_finish(0x40380400);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto started = line.module().started_image();
  if (!started || started->segments.at(0).data != image) {
    std::fprintf(stderr, "image not loaded intact at %d\n", rate);
    return 0;
  }
  // For example, 262144 bytes in 3 s at 921600 baud are 94.8% of the 276480 the line could carry.
  return 100.0 * kImageBytes / (seconds * rate / 10.0);
}

}  // namespace

int main() {
  bool ok = true;
  for (int rate : {115200, 460800, 800000, 921600}) {
    const double efficiency = load_efficiency(rate);
    ok = ok && efficiency >= 90.0;
    std::printf("RAM load efficiency at %d baud: %.1f%%\n", rate, efficiency);
    std::fflush(stdout);
  }
  return ok ? 0 : 1;
}
