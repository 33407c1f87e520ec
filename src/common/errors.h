#pragma once

#include <stdexcept>
#include <string>

namespace common {

// An input file that cannot be read as intended. The message names the file,
// the line (when there is one) and the reason, so an engineer can go there.
class FileError : public std::runtime_error {
 public:
  FileError(std::string file, int line, std::string reason);

  const std::string& file() const { return file_; }
  int line() const { return line_; }  // 1-based; 0 when no line applies
  const std::string& reason() const { return reason_; }

 private:
  std::string file_;
  int line_;
  std::string reason_;
};

}  // namespace common
