// kav-mkimage as a program: family names, bounds and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "kavtool/bin_image.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

// Runs the program once per name. The dashed station name and the lower-case tag are both taken,
// but KAV200L7, upper case without the dash, is refused, although LoadFirmwareImage ignores case.
TEST(Mkimage, TakesTheStationsFamilyNamesAndRefusesOthers) {
  testsupport::TempDir dir;
  const std::string out = (dir.path() / "ram.img").string();
  const struct {
    const char* family;
    int exit_code;
    const char* tag;  // written, or the error's text
  } cases[] = {
      {"KAV200-L7", 0, "kav200l7"},
      {"kav200l7", 0, "kav200l7"},
      {"KAV110", 0, "kav100"},  // the KAV110 loads KAV100 images
      {"KAV200L7", 2, "unknown chip family KAV200L7"},
      {"kav9", 2, "unknown chip family kav9"},
  };
  for (const auto& c : cases) {
    // Removes the output of the case before; otherwise a refusal would find that file still there,
    // and a run that wrote nothing could pass on the old one.
    std::filesystem::remove(out);
    const auto made = testsupport::run_process(KAV_MKIMAGE_PATH, {"--family", c.family, "--entry", "0x40380400",
                                                                  "--segment", "0x40380000:fill:16", "-o", out});
    EXPECT_EQ(made.exit_code, c.exit_code) << c.family << ": " << made.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(kavtool::read_any_image(out).family, c.tag) << c.family;
    } else {
      EXPECT_EQ(made.err, std::string("kav-mkimage: ") + c.tag + " (see kav-mkimage --help)\n");
      EXPECT_FALSE(std::filesystem::exists(out)) << c.family;
    }
  }
}

// Each refusal is one line naming the input, never an allocation failure.
TEST(Mkimage, RefusesSegmentsNoImageCanHold) {
  testsupport::TempDir dir;
  const std::string out = (dir.path() / "ram.img").string();
  // Exit code 1 goes with an input file that cannot be used, 2 with a bad argument such as the
  // oversized fill.
  const struct {
    std::string segment;
    int exit_code;
    std::string message;
  } cases[] = {
      {"0x0:" + dir.path().string(), 1, dir.path().string() + ": is a directory"},
      {"0x0:" + dir.write("big.bin", std::string(16u << 20, 'x')), 1,
       "big.bin: the image would be larger than 16777216 bytes"},
      {"0x0:/dev/zero", 1, "/dev/zero: is a device, not a regular file"},
      {"0x0:fill:0xffffffff", 2, "the image would be larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    const auto made = testsupport::run_process(
        KAV_MKIMAGE_PATH, {"--family", "KAV200", "--entry", "1", "--segment", c.segment, "-o", out});
    EXPECT_EQ(made.exit_code, c.exit_code) << c.segment << ": " << made.err;
    EXPECT_NE(made.err.find(c.message), std::string::npos) << made.err;
    EXPECT_EQ(std::count(made.err.begin(), made.err.end(), '\n'), 1) << made.err;
  }
  // at the bound exactly: the station reads what kav-mkimage writes
  const std::string largest = "0x0:fill:" + std::to_string((16u << 20) - 32 - 4 - 8);
  ASSERT_EQ(testsupport::run_process(KAV_MKIMAGE_PATH,
                                     {"--family", "KAV200", "--entry", "1", "--segment", largest, "-o", out})
                .exit_code,
            0);
  EXPECT_EQ(kavtool::LoadFirmwareImage("kav200", out).segments.at(0).data.size(), (16u << 20) - 44);
}

}  // namespace
