/*
 * Checks that read_file returns regular files byte for byte and refuses everything else by its
 * kind, and that write_file replaces a file as a whole. Links are followed first, so what counts
 * is the kind of the target. A refusal is a FileError with the path and a reason, and it has to
 * come quickly.
 */
#include "common/file_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/errors.h"
#include "support/guarded_fifo.h"
#include "support/temp_dir.h"

namespace {

TEST(ReadFile, WholeFileOrAClearRefusal) {
  testsupport::TempDir dir;
  // With its length given, the text keeps its NUL and has 16 bytes, exactly the bound passed
  // below. One byte more, as in "big", is refused.
  const std::string text("line 1\r\n\0binary\xff", 16);
  EXPECT_EQ(common::read_file(dir.write("ok", text), 16), text);
  // a link to a regular file is that file
  std::filesystem::create_symlink(dir.path() / "ok", dir.path() / "link");
  EXPECT_EQ(common::read_file((dir.path() / "link").string(), 16), text);

  // nothing but a regular file is opened: a FIFO would wait for a writer,
  // a device for data, both for ever
  testsupport::GuardedFifo fifo(dir.path() / "fifo");
  std::filesystem::create_symlink(fifo.path(), dir.path() / "fifo-link");
  const std::pair<std::string, const char*> refused[] = {
      {dir.write("big", std::string(17, 'x')), "larger than 16 bytes"},
      {fifo.path(), "is a FIFO, not a regular file"},
      {(dir.path() / "fifo-link").string(), "is a FIFO, not a regular file"},
      {"/dev/zero", "is a device, not a regular file"},
      {"/dev/tty", "is a device, not a regular file"},
      {dir.path().string(), "is a directory, not a regular file"},
      {(dir.path() / "missing").string(), "cannot open: No such file or directory"},
  };
  for (const auto& [path, reason] : refused) {
    const auto start = std::chrono::steady_clock::now();
    try {
      common::read_file(path, 16);
      ADD_FAILURE() << path << ": read";
    } catch (const common::FileError& error) {
      // The error names the path as the caller gave it: for fifo-link that is the link, not the
      // FIFO behind it.
      EXPECT_EQ(error.file(), path);
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
    // Timed for each path, so that a refusal that comes only after waiting for data or a writer
    // fails too.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << path;
  }
  EXPECT_FALSE(fifo.had_to_release());
}

TEST(FileUtil, WriteFileReplacesTheWholeFileOrSaysWhy) {
  testsupport::TempDir dir;
  const std::string path = dir.write("out", "a much longer old content");
  // The new content is shorter than the old and holds a NUL, so both a missing truncation and a
  // cut at the NUL would show.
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
