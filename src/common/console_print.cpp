#include "common/console_print.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace common {

void try_print(std::string_view log_str) {
  static std::mutex mutex;  // guards standard output's line order
  std::string line(log_str);
  line += '\n';
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace common
