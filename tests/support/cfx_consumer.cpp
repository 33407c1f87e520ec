/*
 * Runs a Python consumer script as a child process and turns each line it prints into a JSON
 * message. The constructor connects two pipes and forks; a reader thread then parses the child's
 * output and appends to the shared list under the mutex, from which wait_for() and received()
 * return copies. The destructor ends and reaps the child before it joins the reader, whose loop
 * stops when the output pipe reaches its end.
 */
#include "support/cfx_consumer.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "support/run_process.h"

namespace testsupport {

namespace {

// Debian's python3, which has proton; the one on PATH may not.
const std::string kPython = "/usr/bin/python3";

}  // namespace

std::string CfxConsumer::missing() {
  if (access(kPython.c_str(), X_OK) != 0) return "no " + kPython;
  const auto probe = run_process(kPython, {"-c", "import proton, cproton"}, {0, std::chrono::seconds(30), {}, {}});
  if (probe.exit_code != 0) return "python3-qpid-proton is not installed (" + probe.err + ")";
  return {};
}

CfxConsumer::CfxConsumer(const std::string& url, const std::string& address) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  const std::string script = KAV_CFX_CONSUMER_SCRIPT;
  // Built before the fork, because allocating memory in the child of a threaded process could
  // deadlock.
  std::vector<char*> argv{const_cast<char*>(kPython.c_str()), const_cast<char*>(script.c_str()),
                          const_cast<char*>(url.c_str()), const_cast<char*>(address.c_str()), nullptr};
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // only async-signal-safe calls until exec
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come; a changed parent id
    // reveals that.
    if (::getppid() != parent) ::_exit(127);
    // The signal mask survives exec, so a SIGTERM blocked in the parent would stay blocked in the
    // script.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The duplicates lack close-on-exec and outlive exec, while the original pipe ends close.
    if (::dup2(in[0], STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0) ::_exit(127);
    ::execv(kPython.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (pid_ < 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("fork failed");
  }
  stdin_fd_ = in[1];
  reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
}

CfxConsumer::~CfxConsumer() {
  // the end of its input ends it; SIGTERM in case it hangs in the broker's I/O
  ::close(stdin_fd_);
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reader_.join();
}

void CfxConsumer::read_lines(int fd) {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::vector<nlohmann::json> lines;
    // A read may hold several lines or part of one: after "a\nb", a is parsed and b waits in
    // pending. A malformed line becomes a discarded value instead of an exception that would end
    // the program.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
      lines.push_back(nlohmann::json::parse(pending.substr(0, end), nullptr, false));
    if (lines.empty()) continue;
    {
      std::lock_guard lock(mutex_);
      for (auto& line : lines) messages_.push_back(std::move(line));
    }
    arrived_.notify_all();
  }
  ::close(fd);
}

std::vector<nlohmann::json> CfxConsumer::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // On a timeout fewer than count messages come back, so callers must check the size.
  arrived_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
  return messages_;
}

std::vector<nlohmann::json> CfxConsumer::received() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

}  // namespace testsupport
