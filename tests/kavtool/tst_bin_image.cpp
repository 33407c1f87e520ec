/*
 * Checks the firmware image format from both sides: what save_image and serialize_image write, and
 * what LoadFirmwareImage, parse_image and read_any_image accept. The tests start from one sample
 * image, and the damaged ones are cut or patched from its serialised bytes. Where a fault lies
 * behind the checksum, the CRC is worked out again so that the parser reaches it. Errors in a file
 * have to name that file as well as the reason.
 */
#include "kavtool/bin_image.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/file_util.h"
#include "support/guarded_fifo.h"
#include "support/temp_dir.h"

namespace {

using kavtool::FirmwareImage;
using kavtool::LoadFirmwareImage;

FirmwareImage sample() {
  FirmwareImage image;
  image.family = "kav200l7";
  image.entrypoint = 0x40380400;
  // The length 9 is given because the data starts with a zero byte, at which a plain literal would
  // end. The empty middle segment has to survive the round trip too.
  image.segments = {{0x40380000, std::string("\x00\xC0\xDB\xFF code", 9)}, {0x3FC88000, ""}, {0x3FC90000, "data"}};
  return image;
}

TEST(BinImage, RoundTrip) {
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "ram.bin").string();
  save_image(sample(), path);
  const FirmwareImage read = LoadFirmwareImage("KAV200L7", path);  // family case does not matter
  EXPECT_EQ(read.family, "kav200l7");
  EXPECT_EQ(read.entrypoint, 0x40380400u);
  ASSERT_EQ(read.segments.size(), 3u);
  EXPECT_EQ(read.segments[0].addr, 0x40380000u);
  EXPECT_EQ(read.segments[0].data, sample().segments[0].data);
  EXPECT_EQ(read.segments[1].data, "");
  EXPECT_EQ(read.segments[2].data, "data");
}

TEST(BinImage, RejectsWhatIsNotAGoodImage) {
  const std::string good = serialize_image(sample());
  // Appends the CRC-32 of the body as four bytes, lowest first, the way an image ends. Without it
  // the altered bodies below would be refused for their checksum and not for the fault under test.
  auto with_crc = [](std::string body) {
    std::string out = body;
    std::uint32_t crc = kavtool::crc32(body);
    for (int i = 0; i < 4; ++i) out += static_cast<char>(crc >> (8 * i));
    return out;
  };
  const std::string body = good.substr(0, good.size() - 4);
  struct Case {
    const char* what;
    std::string bytes;
    const char* family;
    const char* reason;
  };
  std::string bad_magic = good;
  // The old CRC stays in place, so the expected reason also shows that the magic is judged before
  // the checksum.
  bad_magic[0] = 'X';
  std::string flipped = good;
  // Byte 40 lies past the 32-byte fixed header, and the CRC is left as it was, so this has to come
  // out as a checksum error.
  flipped[40] ^= 0x01;
  std::string version = body;
  version[4] = 2;
  std::string no_segment = good.substr(0, 32);  // the fixed header, count 0
  // The segment count is the last four bytes of the fixed header, 28 to 31.
  no_segment.replace(28, 4, std::string(4, '\0'));
  const Case cases[] = {
      {"too short", "KAVI", "kav200l7", "too short"},
      {"wrong magic", bad_magic, "kav200l7", "wrong magic"},
      {"other family", good, "kav200", "image is for family kav200l7, not kav200"},
      {"corrupted byte", flipped, "kav200l7", "checksum wrong"},
      {"newer format", with_crc(version), "kav200l7", "format version 2"},
      {"trailing bytes", with_crc(body + "xx"), "kav200l7", "2 bytes after the last segment"},
      {"cut segment", with_crc(body.substr(0, body.size() - 2)), "kav200l7", "data cut off"},
      {"no segment", with_crc(no_segment), "kav200l7", "image has no segment"},
  };
  for (const Case& c : cases) {
    try {
      kavtool::parse_image(c.bytes, c.family, "ram.bin");
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const common::FileError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.what << ": " << error.what();
      EXPECT_EQ(error.file(), "ram.bin");
    }
  }
}

TEST(BinImage, NoImageWithoutASegmentIsWritten) {
  FirmwareImage empty = sample();
  empty.segments.clear();
  EXPECT_THROW(serialize_image(empty), std::invalid_argument);
}

// Anything but a regular file is refused before it is read (a FIFO would
// hang the slot that loads it), and so is a file larger than any image.
TEST(BinImage, ReadersRefuseWhatNoImageFileIs) {
  testsupport::TempDir dir;
  testsupport::GuardedFifo fifo(dir.path() / "fifo.img");
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir.write("big.img", std::string(common::kMaxImageFile + 1, 'x')), "larger than 16777216 bytes"},
      {fifo.path(), "is a FIFO, not a regular file"},
      {"/dev/zero", "is a device, not a regular file"},
      {dir.path().string(), "is a directory"},
  };
  for (const auto& c : cases) {
    // The empty string stands for read_any_image, which takes no family; this way each path goes
    // through both readers.
    for (const char* family : {"KAV200L7", ""}) {
      try {
        if (*family) {
          LoadFirmwareImage(family, c.path);
        } else {
          kavtool::read_any_image(c.path);
        }
        ADD_FAILURE() << c.path << ": accepted";
      } catch (const common::FileError& error) {
        EXPECT_EQ(error.file(), c.path);
        EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
      }
    }
  }
  EXPECT_FALSE(fifo.had_to_release());
}

TEST(BinImage, CrcIsIeee) {
  // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits.
  EXPECT_EQ(kavtool::crc32("123456789"), 0xCBF43926u);
}

}  // namespace
