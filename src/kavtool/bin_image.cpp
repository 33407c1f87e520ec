/*
 * Turns a firmware image into one string of bytes and back. The bytes are a fixed header, then
 * each segment as address, length and data, then a CRC-32 over everything before it. Writing and
 * parsing share this layout and must change together. Parsing checks size, magic, version and
 * checksum before it uses the other fields, and throws a FileError naming the path at the first
 * mismatch.
 */
#include "kavtool/bin_image.h"

#include <array>
#include <stdexcept>

#include "common/errors.h"
#include "common/file_util.h"
#include "common/text_util.h"
#include "kavtool/protocol.h"

namespace kavtool {

namespace {

// Magic, version, two zero bytes, family tag, entry point and segment count, in this order. The
// tag thus starts at offset 8 and the entry point right after it; parse_image uses these offsets
// as well.
constexpr std::size_t kFixedHeader = 4 + 2 + 2 + kImageTagSize + 4 + 4;

// Each entry is the CRC step for one byte value, worked out lowest bit first with the reflected
// CRC-32 polynomial.
std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

}  // namespace

// The common CRC-32, with all bits set at the start and inverted at the end: "123456789" gives
// 0xCBF43926 and an empty string gives 0. The table is built on the first call.
std::uint32_t crc32(const std::string& bytes) {
  static const auto table = make_crc_table();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) crc = table[(crc ^ c) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string serialize_image(const FirmwareImage& image) {
  const std::string tag = common::to_lower(image.family);
  // A longer name would push the fields after it out of place. One that fills the tag exactly is
  // allowed: it has no zero byte after it, and parsing then takes the whole tag.
  if (tag.empty() || tag.size() > kImageTagSize) throw std::invalid_argument("bad image family name: " + image.family);
  if (image.segments.empty()) throw std::invalid_argument("an image needs at least one segment");
  std::string out(kImageMagic, 4);
  out += static_cast<char>(kImageVersion & 0xFF);
  out += static_cast<char>(kImageVersion >> 8);
  out.append(2, '\0');
  out += tag;
  out.append(kImageTagSize - tag.size(), '\0');
  put_u32(out, image.entrypoint);
  put_u32(out, static_cast<std::uint32_t>(image.segments.size()));
  for (const ImageSegment& segment : image.segments) {
    put_u32(out, segment.addr);
    put_u32(out, static_cast<std::uint32_t>(segment.data.size()));
    out += segment.data;
  }
  put_u32(out, crc32(out));
  return out;
}

void save_image(const FirmwareImage& image, const std::string& path) {
  common::write_file(path, serialize_image(image));
}

FirmwareImage parse_image(const std::string& bytes, const std::string& family, const std::string& path) {
  // Throws on every call, so the code after a check can rely on what was checked.
  auto fail = [&](const std::string& reason) { throw common::FileError(path, 0, reason); };
  // The smallest size is the header plus the checksum, which keeps the fixed offsets read below
  // inside the string.
  if (bytes.size() < kFixedHeader + 4) fail("not an image: " + std::to_string(bytes.size()) + " bytes is too short");
  if (bytes.compare(0, 4, kImageMagic, 4) != 0) fail("not an image: wrong magic");
  const unsigned version = static_cast<std::uint8_t>(bytes[4]) | static_cast<std::uint8_t>(bytes[5]) << 8;
  if (version != kImageVersion) fail("unsupported image format version " + std::to_string(version));
  const std::size_t stored = get_u32(bytes, bytes.size() - 4);
  if (crc32(bytes.substr(0, bytes.size() - 4)) != stored) fail("image checksum wrong");
  FirmwareImage image;
  const std::string tag = bytes.substr(8, kImageTagSize);
  image.family = tag.substr(0, tag.find('\0'));
  // The tag is written in lower case, so only the requested name is folded. An empty name accepts
  // whatever family the image has.
  if (!family.empty() && image.family != common::to_lower(family)) {
    fail("image is for family " + image.family + ", not " + common::to_lower(family));
  }
  image.entrypoint = get_u32(bytes, 8 + kImageTagSize);
  const std::uint32_t count = get_u32(bytes, 12 + kImageTagSize);
  // nothing to load: the ROM would be told to start whatever RAM holds
  if (count == 0) fail("image has no segment");
  const std::size_t end = bytes.size() - 4;
  std::size_t at = kFixedHeader;
  for (std::uint32_t i = 0; i < count; ++i) {
    // `at` never passes `end`, so the subtraction cannot wrap, while adding a huge length to `at`
    // could where size_t has 32 bits. With 20 bytes left, the segment header takes 8; a length of
    // 12 ends exactly at the checksum and 13 fails.
    if (end - at < 8) fail("image length wrong: segment " + std::to_string(i) + " header cut off");
    ImageSegment segment;
    segment.addr = get_u32(bytes, at);
    const std::uint32_t length = get_u32(bytes, at + 4);
    at += 8;
    if (end - at < length) fail("image length wrong: segment " + std::to_string(i) + " data cut off");
    segment.data = bytes.substr(at, length);
    at += length;
    image.segments.push_back(std::move(segment));
  }
  // Also catches a segment count that is lower than the number of segments present.
  if (at != end) fail("image length wrong: " + std::to_string(end - at) + " bytes after the last segment");
  return image;
}

FirmwareImage LoadFirmwareImage(const std::string& family, const std::string& path) {
  // An empty name would switch off the family comparison in parse_image, so it is refused here.
  if (family.empty()) throw common::FileError(path, 0, "no family named for the image");
  return parse_image(common::read_file(path, common::kMaxImageFile), family, path);
}

FirmwareImage read_any_image(const std::string& path) {
  return parse_image(common::read_file(path, common::kMaxImageFile), "", path);
}

}  // namespace kavtool
