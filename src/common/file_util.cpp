#include "common/file_util.h"

#include <cerrno>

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
    close_output_file(fd);
    throw;
  }
  if (!close_output_file(fd)) throw FileError(path, 0, errno == ENOSPC ? "no space left on the disk" : "write error");
}

}  // namespace common
