/*
 * Sends whole lines to standard output or to a sink set in its place, with one mutex held over
 * both the choice and the output.
 */
#include "common/console_print.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace common {

namespace {

std::mutex print_mutex;  // guards standard output's line order and print_sink
std::function<void(std::string_view)> print_sink;

}  // namespace

void try_print(std::string_view log_str) {
  std::lock_guard lock(print_mutex);
  if (print_sink) {
    print_sink(log_str);
    return;
  }
  std::string line(log_str);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::function<void(std::string_view)> set_print_sink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(print_mutex);
  // After the swap, sink holds the previous one, which the caller can set again later.
  std::swap(print_sink, sink);
  return sink;
}

}  // namespace common
