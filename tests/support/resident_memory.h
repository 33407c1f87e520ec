#pragma once

#include <malloc.h>

#include <fstream>
#include <string>

// Resident memory tells nothing under a sanitizer, which keeps shadow memory
// and freed blocks of its own: memory tests skip there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "resident memory is the sanitizer's"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

namespace testsupport {

// The process's resident memory in KiB, after handing freed pages back, so
// that only what is still held counts; -1 where /proc cannot tell.
inline long resident_kib() {
  malloc_trim(0);
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace testsupport
