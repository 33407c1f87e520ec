#pragma once

#include <string>
#include <vector>

namespace testsupport {

// What a finished program gave back.
struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs a program with arguments (no shell) and waits for it.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args);

}  // namespace testsupport
