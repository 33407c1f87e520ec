#include <cstdio>
#include <iostream>

#include "commands.h"
#include "kavtool/bin_image.h"

namespace cli {

namespace {

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

}  // namespace

int run_image_info(const ParsedArgs& args) {
  const std::string& path = args.positional[0];
  try {
    const kavtool::FirmwareImage image = kavtool::read_any_image(path);
    std::size_t total = 0;
    std::cout << "family: " << image.family << "\nentry point: " << hex(image.entrypoint)
              << "\nsegments: " << image.segments.size() << '\n';
    for (const auto& segment : image.segments) {
      std::cout << "  " << hex(segment.addr) << "  " << segment.data.size() << " bytes\n";
      total += segment.data.size();
    }
    std::cout << "total: " << total << " bytes\n";
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  return kOk;
}

}  // namespace cli
