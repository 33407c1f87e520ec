#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// What a finished program gave back.
struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, or 0
  bool timed_out = false;
  std::string out;
  std::string err;
};

// What a run may take: a program that overruns the time is killed.
struct RunLimits {
  std::size_t address_space = 0;                                 // bytes of RLIMIT_AS; 0 for none
  std::chrono::milliseconds time{0};                             // 0 for none
  std::vector<std::pair<std::string, std::string>> environment;  // set for the program only
  std::string working_directory;                                 // empty: the test's own
};

// Runs a program with arguments (no shell) and waits for it. `input` is its
// standard input, up to a pipe's 64 KiB (the test's own without it).
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const RunLimits& limits = {}, const std::optional<std::string>& input = std::nullopt);

// Whether a program can be found on PATH.
bool have_program(const std::string& program);

}  // namespace testsupport
