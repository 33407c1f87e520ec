/*
 * Opens, reads and writes files through raw descriptors, with a set of thin wrappers per platform
 * so that the code after them is written once. Input and output paths pass the same two checks: a
 * stat of the path before the open, then check_opened on the descriptor after it. Failed opens,
 * reads and writes throw FileError with the path and the reason. An InputFile owns its descriptor
 * until it is moved from, released or destroyed. For output the caller owns it: open_output_file,
 * then write_all, then close_output_file.
 */
#include "common/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/errors.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace common {

namespace {

#ifdef _WIN32
using Stat = struct _stat64;
int stat_path(const char* path, Stat* st) {
  return _stat64(path, st);
}
int stat_descriptor(int fd, Stat* st) {
  return _fstat64(fd, st);
}
int open_for_reading(const char* path) {
  return _open(path, _O_RDONLY | _O_BINARY);
}
// _read takes an unsigned count and gives back an int, so a request is cut to 1 GiB. A short count
// is normal for callers, which read on until they get 0.
long read_descriptor(int fd, char* buffer, std::size_t n) {
  return _read(fd, buffer, static_cast<unsigned>(n > (1u << 30) ? (1u << 30) : n));
}
int close_descriptor(int fd) {
  return _close(fd);
}
int open_for_writing(const char* path) {
  return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
}
long write_descriptor(int fd, const char* bytes, std::size_t n) {
  return _write(fd, bytes, static_cast<unsigned>(n > (1u << 30) ? (1u << 30) : n));
}
bool is_regular(const Stat& st) {
  return (st.st_mode & _S_IFMT) == _S_IFREG;
}
const char* kind_of(const Stat& st) {
  return (st.st_mode & _S_IFMT) == _S_IFDIR ? "a directory" : "a device";
}
#else
using Stat = struct stat;
int stat_path(const char* path, Stat* st) {
  return ::stat(path, st);
}
int stat_descriptor(int fd, Stat* st) {
  return ::fstat(fd, st);
}
// Non-blocking, so that a FIFO put in between the stat and the open cannot
// make the open wait for a writer; no controlling terminal from a tty.
int open_for_reading(const char* path) {
  return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}
long read_descriptor(int fd, char* buffer, std::size_t n) {
  return ::read(fd, buffer, n);
}
int close_descriptor(int fd) {
  return ::close(fd);
}
int open_for_writing(const char* path) {
  // With O_NONBLOCK the open of a FIFO that has no reader fails at once instead of waiting for
  // one.
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
}
long write_descriptor(int fd, const char* bytes, std::size_t n) {
  return ::write(fd, bytes, n);
}
bool is_regular(const Stat& st) {
  return S_ISREG(st.st_mode);
}
const char* kind_of(const Stat& st) {
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "a device";
}
#endif

[[noreturn]] void refuse(const std::string& path, const Stat& st) {
  throw FileError(path, 0, std::string("is ") + kind_of(st) + ", not a regular file");
}

// Checks what `open` gave: the path may name another file by now than the
// one checked before. Closes the descriptor when it refuses.
void check_opened(const std::string& path, int fd, const char* failed) {
  if (fd < 0) throw FileError(path, 0, std::string(failed) + std::strerror(errno));
  Stat st{};
  const bool known = stat_descriptor(fd, &st) == 0;
  if (known && is_regular(st)) {
#ifndef _WIN32
    // a regular file never blocks; the flag only stays out of the way of
    // whoever gets the descriptor
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#endif
    // On success the descriptor stays open and remains the caller's to close.
    return;
  }
  // Saved first, because the close may overwrite errno. It is used only when the stat of the
  // descriptor failed.
  const int error = errno;
  close_descriptor(fd);
  if (known) refuse(path, st);
  throw FileError(path, 0, std::string(failed) + std::strerror(error));
}

}  // namespace

std::string larger_than(std::uintmax_t max_bytes) {
  return "larger than " + std::to_string(max_bytes) + " bytes, more than such a file ever holds";
}

InputFile::InputFile(const std::string& path) : path_(path) {
  // a device is not even opened: opening a serial port sets its lines
  Stat st{};
  if (stat_path(path.c_str(), &st) != 0) throw FileError(path, 0, std::string("cannot open: ") + std::strerror(errno));
  if (!is_regular(st)) refuse(path, st);
  fd_ = open_for_reading(path.c_str());
  // When this throws, the constructor has not finished and the destructor will not run, so
  // check_opened has to close the descriptor itself.
  check_opened(path, fd_, "cannot open: ");
  // Asks the descriptor again, so the size belongs to the file that was really opened. If the call
  // fails, size_ stays 0 and read_all depends on its count of the bytes read.
  if (stat_descriptor(fd_, &st) == 0) size_ = static_cast<std::uintmax_t>(st.st_size);
}

InputFile::~InputFile() {
  if (fd_ >= 0) close_descriptor(fd_);
}

InputFile::InputFile(InputFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_), size_(other.size_) {
  // The destructor skips a negative descriptor, so only the new owner closes it.
  other.fd_ = -1;
}

std::size_t InputFile::read_some(char* buffer, std::size_t n) {
  for (;;) {
    const long got = read_descriptor(fd_, buffer, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    // A signal can interrupt a read before any byte arrives; that is no error, and the loop tries
    // again.
    if (errno != EINTR) throw FileError(path_, 0, std::string("read error: ") + std::strerror(errno));
  }
}

std::string InputFile::read_all(std::uintmax_t max_bytes) {
  if (size_ > max_bytes) throw FileError(path_, 0, larger_than(max_bytes));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size_));
  char chunk[1 << 16];
  while (const std::size_t got = read_some(chunk, sizeof chunk)) {
    bytes.append(chunk, got);
    // The size check above sees only the size at opening. With a bound of 100, a file of 100 bytes
    // that grows to 101 passes there and is stopped here, at most one chunk past the bound.
    if (bytes.size() > max_bytes) throw FileError(path_, 0, larger_than(max_bytes));
  }
  return bytes;
}

// Afterwards the destructor closes nothing, descriptor() gives -1, and so does a second call.
int InputFile::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int open_output_file(const std::string& path) {
  Stat st{};
  // A path that cannot be stat'ed goes on to the open, which creates a missing file or reports the
  // reason. The check comes first because the open already truncates.
  if (stat_path(path.c_str(), &st) == 0 && !is_regular(st)) refuse(path, st);
  const int fd = open_for_writing(path.c_str());
  check_opened(path, fd, "cannot write: ");
  return fd;
}

void write_all(int fd, const std::string& path, const char* bytes, std::size_t n) {
  while (n > 0) {
    const long written = write_descriptor(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    // a full disk is the station's to mend, so it is named as such
    if (written < 0 && errno == ENOSPC) throw FileError(path, 0, "no space left on the disk");
    // A count of 0 also ends here, since the loop would otherwise repeat without progress.
    if (written <= 0) throw FileError(path, 0, std::string("write error: ") + std::strerror(errno));
    // A write may take only part of the bytes: if 4 of 10 went out, the next round starts at the
    // fifth with 6 left.
    bytes += written;
    n -= static_cast<std::size_t>(written);
  }
}

bool close_output_file(int fd) {
  return close_descriptor(fd) == 0;
}

}  // namespace common
