/*
 * Reads and writes whole files and syncs folders, reporting failures as FileError.
 */
#include "common/file_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/errors.h"
#include "common/input_file.h"

namespace common {

std::string read_file(const std::string& path, std::uintmax_t max_bytes) {
  return InputFile(path).read_all(max_bytes);
}

void write_file(const std::string& path, std::string_view bytes) {
  const int fd = open_output_file(path);
  try {
    write_all(fd, path, bytes.data(), bytes.size());
  } catch (...) {
    // The descriptor is released here, and the error that stopped the writing goes on to the
    // caller.
    close_output_file(fd);
    throw;
  }
  // A write error may show only at close, so its result decides too.
  if (!close_output_file(fd)) throw FileError(path, 0, errno == ENOSPC ? "no space left on the disk" : "write error");
}

void sync_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileError(dir.string(), 0, std::strerror(errno));
  const bool synced = ::fsync(fd) == 0;
  // Saved at once because close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!synced) throw FileError(dir.string(), 0, std::strerror(error));
}

}  // namespace common
