/*
 * Compares written flash id targets with the number read from the device: 0 for a match, 1 plus
 * one log line for a mismatch.
 */
#include "engine/flash_id_check.h"

#include <gtest/gtest.h>

#include "common/text_util.h"
#include "support/recording_log.h"

namespace {

TEST(FlashIdCheck, TargetFormsAgainstTheDeviceId) {
  // Brackets and a single closing h of either case are ignored, but hh or blanks inside the
  // brackets fail. An empty target does not match a read of 0.
  const struct {
    const char* target;
    long long read;
    int result;
  } cases[] = {
      {"<0x4015h>", 0x4015, 0},  {"<0x4015H>", 0x4015, 0},   {"0x4016", 0x4016, 0}, {"<<4016>>", 0x4016, 0},
      {"<0x4015h>", 0x4016, 1},  {"<0x40zz>", 0x4016, 1},    {"<>", 0, 1},          {"", 0, 1},
      {"<0x4015hh>", 0x4015, 1}, {"< 0x4015h >", 0x4015, 1}, {"<0x4015h>", -1, 1},
  };
  for (const auto& c : cases) {
    testsupport::RecordingLog log;
    EXPECT_EQ(engine::flash_id_check(log, c.target, c.read), c.result) << c.target;
    // The case with -1 is checked for its result only.
    if (c.result == 1 && c.read >= 0) {
      EXPECT_EQ(log.lines,
                std::vector<std::string>{common::format_text("3 flash id check fail, target:%s, read:0x%llx", c.target,
                                                             static_cast<unsigned long long>(c.read))})
          << c.target;
    }
  }
  testsupport::RecordingLog log;
  engine::flash_id_check(log, "<0x4015h>", 0x4016);
  EXPECT_EQ(log.lines, std::vector<std::string>{"3 flash id check fail, target:<0x4015h>, read:0x4016"});
}

}  // namespace
