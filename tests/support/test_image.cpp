/*
 * Builds a firmware image whose bytes depend only on the segment sizes, so tests can repeat it,
 * and saves it with kavtool under the family name its reader uses.
 */
#include "support/test_image.h"

#include <cctype>

#include "kavtool/bin_image.h"
#include "modsim/module_spec.h"

namespace testrig {

namespace {

// The family name the image reader expects of a downloader of `family`.
std::string reader_family(const std::string& family) {
  // The one family that does not follow the rule below, by which "KAV200-L7" becomes "kav200l7".
  if (family == "KAV110") return "kav100";
  std::string name;
  for (char c : family) {
    if (c != '-') name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

}  // namespace

std::string write_image(const testsupport::TempDir& dir, const std::string& family,
                        const std::vector<std::size_t>& segment_sizes, const std::string& file) {
  kavtool::FirmwareImage image;
  image.family = reader_family(family);
  const std::uint32_t base = modsim::image_entry_base(family);
  image.entrypoint = base + 0x400;
  std::uint32_t address = base;
  for (std::size_t size : segment_sizes) {
    kavtool::ImageSegment segment{address, std::string(size, '\0')};
    for (std::size_t i = 0; i < size; ++i) segment.data[i] = static_cast<char>(i * 7 + size);
    // Leaves a gap of 0x100 bytes between segments: with sizes 0x1800 and 0x400 the second starts
    // at base + 0x1900.
    address += static_cast<std::uint32_t>(size) + 0x100;
    image.segments.push_back(segment);
  }
  const std::string path = (dir.path() / file).string();
  kavtool::save_image(image, path);
  return path;
}

}  // namespace testrig
