/*
 * Starts a program with fork and exec and ends it again without leaving a zombie. The constructor
 * waits on a pipe that tells whether exec succeeded, so a failed start is an exception and not a
 * child that ends early. running(), stop() and wait() go through reap(), which calls waitpid() and
 * keeps the result in reaped_ and status_; once reaped_ is set, the process number is neither
 * signalled nor waited for again.
 */
#include "modsim/rig/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace modsimrig {

namespace {

// Between fork and exec only async-signal-safe calls: everything the child
// needs is made before the fork.
[[noreturn]] void become(const char* program, char* const* argv, const char* output, const char* directory,
                         pid_t parent, int report) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);  // the parent went before the line above
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);  // a mask survives exec: SIGTERM must reach the program
  const int in = ::open("/dev/null", O_RDONLY);
  // The output file is opened before chdir(), so its path counts from the caller's directory; a
  // relative program path with a slash counts from the new one.
  const int out = output[0] ? ::open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644) : ::open("/dev/null", O_WRONLY);
  int error = 0;
  if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
      ::dup2(out, STDERR_FILENO) < 0 || (directory[0] && ::chdir(directory) != 0)) {
    error = errno;
  } else {
    ::execvp(program, argv);
    error = errno;
  }
  [[maybe_unused]] const auto written = ::write(report, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ChildOptions& options) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(report[0]);
    ::close(report[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0)
    become(program.c_str(), argv.data(), options.output.c_str(), options.working_directory.c_str(), parent, report[1]);
  ::close(report[1]);
  // the pipe closes unwritten at a successful exec
  int error = 0;
  // Reads an errno when the start failed and 0 bytes when exec closed the pipe. Our own write end
  // had to be closed first, or the read would never end.
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == sizeof error) {
    // The destructor does not run when the constructor throws, so the child is reaped here.
    reap(std::chrono::milliseconds(-1));
    pid_ = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  }
}

ChildProcess::~ChildProcess() {
  stop();
}

bool ChildProcess::running() const {
  return pid_ > 0 && !reap(std::chrono::milliseconds(0));
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    ::kill(pid_, SIGTERM);
    if (!reap(grace)) {
      ::kill(pid_, SIGKILL);
      reap(std::chrono::milliseconds(-1));
    }
  }
  // Forgotten, so a second stop() returns -1; exit_code() still works, as it reads status_.
  pid_ = -1;
  return exit_code();
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  reap(std::chrono::milliseconds(-1));
  return exit_code();
}

bool ChildProcess::reap(std::chrono::milliseconds limit) const {
  if (reaped_) return true;
  const auto try_wait = [this](int flags) {
    pid_t got;
    do {
      got = ::waitpid(pid_, &status_, flags);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && errno == ECHILD) status_ = -1;  // reaped elsewhere: its code is lost
    // waitpid() gives 0 while the child still runs. A status_ of -1 has its low seven bits set, so
    // WIFEXITED is false and exit_code() gives -1.
    reaped_ = got == pid_ || (got < 0 && errno == ECHILD);
    return reaped_;
  };
  if (limit.count() < 0) return try_wait(0);
  if (try_wait(WNOHANG) || limit.count() == 0) return reaped_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // a descriptor of the process becomes readable when it ends: no polling
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (handle >= 0) {
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
      pollfd ended{handle, POLLIN, 0};
      // Rounded up: 0.4 ms cut to 0 would make poll() return at once and the loop spin.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      const int ready = ::poll(&ended, 1, static_cast<int>(left));
      if (ready > 0 || (ready < 0 && errno != EINTR)) break;
    }
    ::close(handle);
    return try_wait(WNOHANG);
  }
  // Reached when no pidfd could be opened: look every 10 ms instead.
  while (!try_wait(WNOHANG) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return reaped_;
}

int ChildProcess::exit_code() const {
  return reaped_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string output_tail(const std::filesystem::path& file, std::size_t bytes) {
  std::ifstream in(file, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // Of 5000 bytes with a limit of 2000, those from offset 3000 on are kept; a file that cannot be
  // opened gives an empty text.
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

}  // namespace modsimrig
