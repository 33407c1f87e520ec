#include "common/file_util.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/errors.h"

namespace common {

namespace {

std::string too_large(std::uintmax_t max_bytes) {
  return "larger than " + std::to_string(max_bytes) + " bytes, more than such a file ever holds";
}

}  // namespace

std::string read_file(const std::string& path, std::uintmax_t max_bytes) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::is_directory(status)) throw FileError(path, 0, "is a directory, not a file");
  // a regular file says its size; a device or pipe is read up to the bound
  if (fs::is_regular_file(status)) {
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && size > max_bytes) throw FileError(path, 0, too_large(max_bytes));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError(path, 0, std::string("cannot open: ") + std::strerror(errno));
  std::string bytes;
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > max_bytes) throw FileError(path, 0, too_large(max_bytes));
  }
  if (in.bad()) throw FileError(path, 0, "read error");
  return bytes;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw FileError(path, 0, std::string("cannot write: ") + std::strerror(errno));
  errno = 0;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  // a full disk is the station's to mend, so it is named as such
  if (!out) throw FileError(path, 0, errno == ENOSPC ? "no space left on the disk" : "write error");
}

}  // namespace common
