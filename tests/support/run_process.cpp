/*
 * Runs a program as a child and collects its output and error output over two pipes until both
 * reach end of file. Input is written before the fork; the parent then polls the pipes under the
 * deadline and reaps the child last. Failures up to the fork throw, while a failed chdir or execv
 * in the child shows as exit code 127.
 */
#include "support/run_process.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace testsupport {

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, const RunLimits& limits,
                          const std::optional<std::string>& input) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  // written before the program starts, so it can never block on a program
  // that does not read
  int in_pipe[2] = {-1, -1};
  if (input) {
    if (pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
    if (write(in_pipe[1], input->data(), input->size()) != static_cast<ssize_t>(input->size()))
      throw std::runtime_error("standard input larger than a pipe holds");
    // Closed before the fork, so no process keeps a write end and the program meets end of file
    // after the input.
    close(in_pipe[1]);
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (in_pipe[0] >= 0) {
      dup2(in_pipe[0], STDIN_FILENO);
      close(in_pipe[0]);
    }
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    for (const auto& [name, value] : limits.environment) setenv(name.c_str(), value.c_str(), 1);
    if (!limits.working_directory.empty() && chdir(limits.working_directory.c_str()) != 0) _exit(127);
    if (limits.address_space > 0) {
      const rlimit memory{limits.address_space, limits.address_space};
      setrlimit(RLIMIT_AS, &memory);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // No PATH search here, and a relative path is resolved after the chdir above.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (in_pipe[0] >= 0) close(in_pipe[0]);
  // While the parent held these write ends, the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  while (open_count > 0) {
    int wait_ms = -1;
    if (limits.time.count() > 0 && !result.timed_out) {
      // With a limit of 1500 ms and 400 ms gone, poll waits at most 1100 ms; a remainder under 1
      // ms truncates to 0 and counts as overrun.
      wait_ms = static_cast<int>(std::max<long long>(
          0,
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
      if (wait_ms == 0) {
        result.timed_out = true;
        kill(pid, SIGKILL);
        wait_ms = -1;  // the pipes close now
      }
    }
    if (poll(fds, 2, wait_ms) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can be drained alone.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  // Reaped only after draining: a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

bool have_program(const std::string& program) {
  // An unset PATH counts as empty, so nothing is found.
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace testsupport
