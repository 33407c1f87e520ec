#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavtool {

// A RAM test image file (all numbers little-endian):
//   "KAVI"  magic
//   u16     format version (1)
//   u16     0
//   16      family tag: the image reader's family name in lower case
//           ("kav200l7"), NUL-padded
//   u32     entry point
//   u32     segment count
//   then per segment: u32 load address, u32 length, the data
//   u32     CRC-32 (IEEE) of everything before it
inline constexpr char kImageMagic[] = "KAVI";
inline constexpr std::uint16_t kImageVersion = 1;
inline constexpr std::size_t kImageTagSize = 16;

struct ImageSegment {
  std::uint32_t addr = 0;
  std::string data;
};

struct FirmwareImage {
  std::string family;  // the tag, lower case
  std::uint32_t entrypoint = 0;
  std::vector<ImageSegment> segments;  // in load order
};

// Reads an image built for `family` (compared without regard to case); a
// wrong magic, version, family, length or checksum, an image without a
// segment, a directory or a file above common::kMaxImageFile throws
// common::FileError.
FirmwareImage LoadFirmwareImage(const std::string& family, const std::string& path);
// The same for an image of any family (tools that show images).
FirmwareImage read_any_image(const std::string& path);
// An empty family accepts any.
FirmwareImage parse_image(const std::string& bytes, const std::string& family, const std::string& path);

// The file form of an image; throws std::invalid_argument for a family name
// longer than the tag or an image without a segment.
std::string serialize_image(const FirmwareImage& image);
// Writes it whole or throws common::FileError.
void save_image(const FirmwareImage& image, const std::string& path);

std::uint32_t crc32(const std::string& bytes);

}  // namespace kavtool
