#pragma once

#include <filesystem>
#include <optional>

namespace app {

// Answers --help and --version (also -h, -v), --init and --check before Qt
// sees the arguments, with no display needed; the exit status when it
// answered one, nothing otherwise.
// The running program's file, for what lies beside it.
std::filesystem::path program_path(const char* argv0);

std::optional<int> answer_own_options(int argc, char** argv);

// Until the returned guard goes, a window system that cannot be reached (no
// display, a display that does not answer) ends the process with one line
// saying so and exit status 1, instead of Qt's abort.
class DisplayFailureExit {
 public:
  DisplayFailureExit();
  ~DisplayFailureExit();
  DisplayFailureExit(const DisplayFailureExit&) = delete;
  DisplayFailureExit& operator=(const DisplayFailureExit&) = delete;
};

}  // namespace app
