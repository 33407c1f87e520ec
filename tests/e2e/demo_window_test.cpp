// scripts/demo on a desktop: closing the station's window ends the demo and
// every program it started, as an operator expects of a window's close button.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/timing.h"
#include "x_display.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The pids whose parent is `parent`, from /proc.
std::vector<int> children_of(int parent) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names are processes, which also keeps std::stoi below from throwing on
    // entries such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // "pid (comm) state ppid ...": comm may hold blanks, so read after its ')'
    const std::size_t close = text.rfind(')');
    // A process that ended after the directory was listed leaves the text empty, so it is passed
    // over here.
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // For "12 (a b) S 7 1" the scan starts at " S 7 1" and gives state S and ppid 7.
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      found.push_back(std::stoi(name));
  }
  return found;
}

// A zombie counts as ended: it keeps its /proc entry until its parent reaps it, but no longer
// runs. The state letter is two places after the last ')', past one blank.
bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

template <typename Ready>
bool wait_until(Ready ready, std::chrono::milliseconds limit) {
  for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    if (ready()) return true;
    std::this_thread::sleep_for(100ms);
  }
  // One last look after the deadline, so a condition met during the final sleep still counts, and
  // a zero limit still checks once.
  return ready();
}

// Xvfb on a display number it picks itself.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    server_.setProcessChannelMode(QProcess::SeparateChannels);
    // With -displayfd 1 the server writes its display number and a newline to standard output;
    // separate channels keep its error messages out of that number.
    server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1366x768x24", "-nolisten", "tcp"});
    if (!server_.waitForStarted()) return;
    std::string number;
    // The number may arrive in pieces, so only the newline completes it: "99\n" becomes ":99".
    // After 100 waits of up to 100 ms the name stays empty, which the test takes as a failed
    // start.
    for (int i = 0; i < 100 && number.find('\n') == std::string::npos; ++i) {
      server_.waitForReadyRead(100);
      number += server_.readAllStandardOutput().toStdString();
    }
    if (number.find('\n') != std::string::npos) name_ = ":" + number.substr(0, number.find('\n'));
  }
  ~VirtualDisplay() {
    server_.terminate();
    server_.waitForFinished(5000);
  }
  const std::string& name() const { return name_; }

 private:
  QProcess server_;
  std::string name_;
};

TEST(DemoWindow, ClosingTheWindowEndsTheDemoAndWhatItStarted) {
  if (!testsupport::have_program("Xvfb")) GTEST_SKIP() << "Xvfb missing (scripts/setup-deps installs it)";
  // Declared before the demo and the X connection, so it is destroyed after both and the display
  // outlasts its clients.
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  testsupport::TempDir dir;

  QProcess demo;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", QString::fromStdString(display.name()));
  environment.remove("QT_QPA_PLATFORM");  // the tests' offscreen would open no window
  demo.setProcessEnvironment(environment);
  demo.setProcessChannelMode(QProcess::MergedChannels);
  demo.start(KAV_DEMO_PATH, {"--window", "--dir", QString::fromStdString(dir.path().string())});
  ASSERT_TRUE(demo.waitForStarted());
  // Kept now because QProcess reports 0 once the process has ended.
  const int demo_pid = static_cast<int>(demo.processId());

  XDisplay x(display.name());
  std::optional<std::uint32_t> window;
  ASSERT_TRUE(
      wait_until([&] { return (window = x.find_window("customer_test_tool")).has_value(); }, testsupport::within(90s)))
      << demo.readAll().toStdString();
  // Taken before the close: once the demo exits, its children get another parent and could not be
  // found by its pid.
  const std::vector<int> started = children_of(demo_pid);
  EXPECT_EQ(started.size(), 2u) << "kav-modsim and kav-station";

  x.close_window(*window);
  const bool ended = demo.waitForFinished(static_cast<int>(testsupport::within(20s).count()));
  const std::string output = demo.readAll().toStdString();
  if (!ended) {
    ::kill(demo_pid, SIGTERM);  // and it stops what it started
    demo.waitForFinished(10000);
  }
  ASSERT_TRUE(ended) << "kav-demo still runs after its window was closed:\n" << output;
  EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(demo.exitCode(), 0) << output;
  // The programs may end slightly after the demo itself, so each pid gets up to 5 s.
  for (const int pid : started) EXPECT_TRUE(wait_until([&] { return !alive(pid); }, 5s)) << "pid " << pid;
}

}  // namespace
}  // namespace e2e
