/*
 * Reads a firmware image and prints its family, entry point, segments and size. A std::exception
 * on the way becomes a failed command.
 */
#include <iostream>

#include "commands.h"
#include "common/numbers.h"
#include "kavtool/bin_image.h"

namespace cli {

int run_image_info(const ParsedArgs& args) {
  const std::string& path = args.positional[0];
  try {
    const kavtool::FirmwareImage image = kavtool::read_any_image(path);
    std::size_t total = 0;
    std::cout << "family: " << image.family << "\nentry point: " << common::hex_text(image.entrypoint, 8)
              << "\nsegments: " << image.segments.size() << '\n';
    for (const auto& segment : image.segments) {
      std::cout << "  " << common::hex_text(segment.addr, 8) << "  " << segment.data.size() << " bytes\n";
      // Counts data bytes only, not gaps between addresses: segments of 16 and 32 bytes give 48.
      total += segment.data.size();
    }
    std::cout << "total: " << total << " bytes\n";
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  return kOk;
}

}  // namespace cli
