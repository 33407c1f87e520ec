/*
 * Checks that read_file returns a file byte for byte up to a size bound, and that write_file
 * replaces old content completely. Failures arrive as FileError, which carries the path and a
 * reason.
 */
#include "common/file_util.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "support/temp_dir.h"

namespace {

TEST(ReadFile, WholeFileOrAClearRefusal) {
  testsupport::TempDir dir;
  // The explicit length keeps the bytes after the NUL. The 16 bytes equal the bound exactly and
  // are accepted, while the 17 bytes of "big" are refused.
  const std::string text("line 1\r\n\0binary\xff", 16);
  EXPECT_EQ(common::read_file(dir.write("ok", text), 16), text);

  const std::pair<std::string, const char*> refused[] = {
      {dir.write("big", std::string(17, 'x')), "larger than 16 bytes"},
      {"/dev/zero", "larger than 16 bytes"},  // endless: read only up to the bound
      {dir.path().string(), "is a directory"},
      {(dir.path() / "missing").string(), "cannot open: No such file or directory"},
  };
  for (const auto& [path, reason] : refused) {
    try {
      common::read_file(path, 16);
      ADD_FAILURE() << path << ": read";
    } catch (const common::FileError& error) {
      EXPECT_EQ(error.file(), path);
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
  }
}

TEST(FileUtil, WriteFileReplacesTheWholeFileOrSaysWhy) {
  testsupport::TempDir dir;
  const std::string path = dir.write("out", "a much longer old content");
  // Nine bytes replace a longer content, so leftovers of the old text would show in the comparison
  // below.
  common::write_file(path, std::string("new\0bytes", 9));
  EXPECT_EQ(common::read_file(path, 64), std::string("new\0bytes", 9));
  try {
    common::write_file((dir.path() / "no-dir" / "out").string(), "x");
    ADD_FAILURE() << "written";
  } catch (const common::FileError& error) {
    EXPECT_NE(std::string(error.what()).find("cannot write"), std::string::npos) << error.what();
  }
}

}  // namespace
