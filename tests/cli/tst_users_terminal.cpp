// kav-cli users at a terminal: the password asked twice, never echoed.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "access/password_hash.h"
#include "access/users_file.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// kav-cli on a pseudo-terminal of its own, as a person at a terminal runs it.
class TerminalRun {
 public:
  // forkpty gives the child a new terminal as its stdin, stdout and stderr and leaves the parent
  // the master end, so master_ delivers both what the program prints and what the terminal echoes.
  explicit TerminalRun(std::vector<std::string> args) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      // execv wants writable char pointers ended by a null. They point into args, which stays
      // alive in the child until execv replaces its image.
      std::vector<char*> argv{const_cast<char*>(KAV_CLI_PATH)};
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(KAV_CLI_PATH, argv.data());
      ::_exit(127);
    }
  }
  ~TerminalRun() {
    // A status_ below zero means exit_code() has not reaped the child yet. After that the pid may
    // belong to another process and must not be killed.
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0; }

  // What it printed until `text` appeared (or it ended, or 20 s passed).
  bool read_until(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The search covers everything seen since the start, so a text split over two reads is still
    // found, and one printed earlier matches at once.
    while (seen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd fd{master_, POLLIN, 0};
      // The short wait of 100 ms brings the loop back to the deadline check while the program is
      // silent.
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      // On Linux the master end reports a closed terminal as a read error, not as end of file, so
      // a negative count ends the wait too.
      if (n <= 0) return false;  // the terminal closed: it ended
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // The text needs its own "\n", because a terminal in line mode hands over input by whole lines.
  void type(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size())); }
  int exit_code() {
    // Waiting for a text that does not come drains the output to its end, so the child cannot
    // block on a full terminal buffer while waitpid waits for it.
    read_until("\x04never printed");  // what it prints before it ends
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // 128 stands for an end by signal. Any value stored here also tells the destructor that the
    // child is reaped.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return status_;
  }
  const std::string& seen() const { return seen_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string seen_;
};

TEST(CliUsersTerminal, AsksTwiceWithoutEchoAndRefusesTwoDifferentPasswords) {
  testsupport::TempDir dir;
  const std::string file = access_control::users_path(dir.path()).string();
  {
    TerminalRun run({"users", "add", "ann", "--role", "engineer", "--dir", dir.path().string()});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.read_until("password for ann: ")) << run.seen();
    // Typed only after the prompt, since the terminal itself echoes input that arrives while echo
    // is still on.
    run.type("Typed-Once\n");
    ASSERT_TRUE(run.read_until("again: ")) << run.seen();
    run.type("Typed-Twice\n");
    EXPECT_EQ(run.exit_code(), 1) << run.seen();
    EXPECT_NE(run.seen().find("the two passwords differ"), std::string::npos) << run.seen();
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  TerminalRun run({"users", "add", "ann", "--role", "engineer", "--dir", dir.path().string()});
  ASSERT_TRUE(run.read_until("password for ann: ")) << run.seen();
  run.type("Secret-At-Terminal\n");
  ASSERT_TRUE(run.read_until("again: ")) << run.seen();
  run.type("Secret-At-Terminal\n");
  EXPECT_EQ(run.exit_code(), 0) << run.seen();
  // An echo would have come back through master_ into seen_, so its absence there shows that echo
  // was off.
  EXPECT_EQ(run.seen().find("Secret-At-Terminal"), std::string::npos) << "echoed: " << run.seen();
  const auto users = access_control::read_users(file);
  ASSERT_NE(users.find("ann"), nullptr);
  EXPECT_TRUE(access_control::verify_password(users.find("ann")->hash, "Secret-At-Terminal"));
}

}  // namespace
