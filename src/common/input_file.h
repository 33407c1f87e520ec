#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

// An input file open for reading that is known to be a regular file. A FIFO,
// device, socket or directory is refused before anything could block on it
// (an open of a FIFO waits for a writer, a read of a device for data), so a
// wrong file in the working directory can never hang the station.
class InputFile {
 public:
  // Opens `path`; anything but a regular file, or a file that cannot be
  // opened, throws FileError naming the file and the reason.
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) = delete;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& path() const { return path_; }
  int descriptor() const { return fd_; }
  // The size when it was opened.
  std::uintmax_t size() const { return size_; }
  // Up to `n` bytes into `buffer`; 0 at the end. Throws FileError on a read error.
  std::size_t read_some(char* buffer, std::size_t n);
  // The rest of the file; more than `max_bytes` (also a file that grows
  // while it is read) throws FileError.
  std::string read_all(std::uintmax_t max_bytes);
  // Hands the descriptor to a library that closes it itself.
  int release();

 private:
  std::string path_;
  int fd_ = -1;
  std::uintmax_t size_ = 0;
};

// The text a refusal gives for a file over its bound.
std::string larger_than(std::uintmax_t max_bytes);

// Creates or truncates `path` for writing and gives the descriptor; a path
// that names anything but a regular file is refused as InputFile refuses
// it (a FIFO without a reader would make the open wait for ever). Throws
// FileError.
int open_output_file(const std::string& path);
// Writes all the bytes to the descriptor or throws FileError naming `path`.
void write_all(int fd, const std::string& path, const char* bytes, std::size_t n);
// Closes a descriptor of open_output_file; false when the close reports an error.
bool close_output_file(int fd);

}  // namespace common
