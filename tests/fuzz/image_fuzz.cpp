// Any bytes as a RAM test image file: an orderly FileError or an image that
// writes back to the same bytes.
#include <cstdint>
#include <string>

#include "common/errors.h"
#include "kavtool/bin_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const kavtool::FirmwareImage image = kavtool::parse_image(bytes, "", "fuzz");
    if (!image.family.empty() && kavtool::serialize_image(image) != bytes) __builtin_trap();
  } catch (const common::FileError&) {
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
