#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace modsimrig {

// How a child program is started.
struct ChildOptions {
  std::string output;             // file for its standard output and error; empty: thrown away
  std::string working_directory;  // empty: ours
};

// A program running beside the caller (kav-modsim, kav-station, socat,
// ser2net). It dies with the thread that started it, so nothing is left
// behind when the caller is killed; ended and reaped at scope end.
class ChildProcess {
 public:
  // Finds `program` on PATH when it has no slash; throws std::runtime_error
  // when it cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const;
  pid_t pid() const { return pid_; }
  // SIGTERM, then SIGKILL when it has not ended within `grace`: the exit
  // code, or -1 when it did not exit normally.
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
  // Waits until it ends by itself: the exit code, or -1.
  int wait();

 private:
  // Reaps it if it has ended within `limit` (-1: without limit).
  bool reap(std::chrono::milliseconds limit) const;
  int exit_code() const;

  pid_t pid_ = -1;
  // what waitpid() found once it has ended; reaping is no visible change
  mutable bool reaped_ = false;
  mutable int status_ = 0;
};

// The end of a program's output file, for the message that it failed.
std::string output_tail(const std::filesystem::path& file, std::size_t bytes = 2000);

}  // namespace modsimrig
