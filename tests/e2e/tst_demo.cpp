// scripts/demo as a new user meets it: closing the station's window ends the
// demo and every program it started, as a window's close button does; the
// headless run shows its verdicts as they come and what failed; the README's
// "Try it" scenario holds the part demo/config tests.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ini_file.h"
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
  // Processes come and go while /proc is walked: one that ends before its stat is opened gives an
  // empty text, which has no ')' and is skipped.
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only directories named wholly in digits are processes, which also keeps std::stoi below from
    // throwing on names like "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // "pid (comm) state ppid ...": comm may hold blanks, so read after its ')'
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // Reading starts at the blank after ')': "4242 (kav demo) S 4200 ..." gives state S and ppid
    // 4200. The state is read only to get past it.
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      found.push_back(std::stoi(name));
  }
  return found;
}

// A zombie counts as ended: it has exited and only waits for its parent to collect it. The state
// letter stands two places after the last ')', so in "77 (x) Z 1" the ')' is at 5 and the Z at 7.
// A pid without a stat file gives an empty text and false.
bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

// Polls `ready` every 100 ms and asks once more after the deadline, so a condition that came true
// during the last sleep still counts, and a limit of zero still gets one check.
template <typename Ready>
bool wait_until(Ready ready, std::chrono::milliseconds limit) {
  for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    if (ready()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return ready();
}

// Xvfb on a display number it picks itself.
class VirtualDisplay {
 public:
  // With -displayfd 1 the server writes the number it chose to its standard output. The channels
  // stay separate so that its warnings on standard error cannot mix with that number.
  VirtualDisplay() {
    server_.setProcessChannelMode(QProcess::SeparateChannels);
    server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1366x768x24", "-nolisten", "tcp"});
    if (!server_.waitForStarted()) return;
    std::string number;
    // The number may come in pieces, so reading goes on until the newline that ends it, for at
    // most 100 waits of 100 ms, about 10 s.
    for (int i = 0; i < 100 && number.find('\n') == std::string::npos; ++i) {
      server_.waitForReadyRead(100);
      number += server_.readAllStandardOutput().toStdString();
    }
    // "99" and a newline become ":99". Without the newline the name stays empty, which is how the
    // caller learns that no display came up.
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
  // Declared before the demo and the X connection, so it is destroyed after them and the display
  // outlives its users.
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
  const int demo_pid = static_cast<int>(demo.processId());

  XDisplay x(display.name());
  std::optional<std::uint32_t> window;
  // The lambda keeps the window's id in `window` as it polls, for the close request below.
  ASSERT_TRUE(
      wait_until([&] { return (window = x.find_window("customer_test_tool")).has_value(); }, testsupport::within(90s)))
      << demo.readAll().toStdString();
  // The children must be listed while the demo runs: once it has ended, those left over get
  // another parent and can't be found through its pid.
  const std::vector<int> started = children_of(demo_pid);
  EXPECT_EQ(started.size(), 2u) << "kav-modsim and kav-station";

  x.close_window(*window);
  const bool ended = demo.waitForFinished(static_cast<int>(testsupport::within(20s).count()));
  const std::string output = demo.readAll().toStdString();
  // This cleanup comes before the ASSERT on `ended`, which leaves the test at once and would skip
  // it.
  if (!ended) {
    ::kill(demo_pid, SIGTERM);  // and it stops what it started
    demo.waitForFinished(10000);
  }
  ASSERT_TRUE(ended) << "kav-demo still runs after its window was closed:\n" << output;
  EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(demo.exitCode(), 0) << output;
  // A child may end a moment after the demo, so each gets up to 5 s.
  for (const int pid : started) EXPECT_TRUE(wait_until([&] { return !alive(pid); }, 5s)) << "pid " << pid;
}

// Progress as each verdict comes, and the failing step of each FAIL in the
// table, from the station's records (a module that never answered has none).
TEST(DemoHeadless, ShowsProgressAndTheFailingSteps) {
  testsupport::TempDir dir;
  const std::string scenario = dir.write("scenario.json", R"({"insert_pause_ms": 300, "slots": [
      {"slot": 1, "modules": [{"family": "KAV200-L7", "part": "KAV200-L7A"},
                              {"family": "KAV200-L7", "part": "KAV200-L7A",
                               "rf": {"overrides": {"txp_result": " 50,80,79,"}, "overrides_always": true}}]},
      {"slot": 4, "modules": [{"family": "KAV200-L7", "part": "KAV200-L7A", "faults": {"never_sync": true}}]}]})");
  const auto run = testsupport::run_process(
      KAV_DEMO_PATH, {"--headless", "--scenario", scenario, "--dir", (dir.path() / "demo").string()},
      {0, testsupport::within(180s), {}, {}});
  ASSERT_FALSE(run.timed_out);
  // The exit code is 0 although two of the three modules fail: a FAIL verdict is a result, not an
  // error of the run.
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  std::vector<std::string> lines;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // Gives the first line that holds all the pieces, in whatever order, or an empty string when
  // there is none.
  auto line_with = [&](const std::vector<std::string>& pieces) -> std::string {
    for (const std::string& line : lines) {
      bool all = true;
      for (const std::string& piece : pieces) all = all && line.find(piece) != std::string::npos;
      if (all) return line;
    }
    return {};
  };
  // The count before "of 3" is left open, because slots 1 and 4 run side by side and may finish in
  // either order.
  EXPECT_FALSE(line_with({" s  slot 1: PASS 240AC4010001 (", " of 3)"}).empty()) << run.out;
  EXPECT_FALSE(line_with({" s  slot 1: FAIL 240AC4010002 (", " of 3)"}).empty()) << run.out;
  // The module that never syncs gives no MAC, so a dash stands in its place.
  EXPECT_FALSE(line_with({" s  slot 4: FAIL - (", " of 3)"}).empty()) << run.out;
  const std::string header = line_with({"slot", "verdict", "failing step", "report file"});
  ASSERT_FALSE(header.empty()) << run.out;
  // The table's cells are checked by position: where the header has "failing step", each row must
  // have its own entry.
  const std::size_t step_column = header.find("failing step");
  // table rows begin with their slot, progress lines with blanks
  auto row = [&](const std::string& slot, const std::string& piece) -> std::string {
    for (const std::string& line : lines)
      if (line.rfind(slot + " ", 0) == 0 && line.find(piece) != std::string::npos) return line;
    return {};
  };
  const std::string weak_tx = row("1", "240AC4010002  FAIL");
  // A row that wasn't found is empty and stops here. The check also keeps substr from throwing,
  // which it does when the start lies past the end.
  ASSERT_GT(weak_tx.size(), step_column) << run.out;
  // rfind with position 0 tests for a prefix, so the cell must begin with this text and may go on
  // after it.
  EXPECT_EQ(weak_tx.substr(step_column).rfind("RF TEST --<tx test fail", 0), 0u) << weak_tx;
  const std::string silent = row("4", " FAIL ");
  ASSERT_GT(silent.size(), step_column) << run.out;
  EXPECT_EQ(silent.substr(step_column).rfind("no record: no module answered", 0), 0u) << silent;
  const std::string passed = row("1", "240AC4010001  PASS");
  ASSERT_GT(passed.size(), step_column) << run.out;
  EXPECT_EQ(passed.substr(step_column, 2), "- ");
}

TEST(DemoConfig, TryItScenarioHoldsThePartOfTheConfiguration) {
  const std::string part = common::IniFile::load(KAV_DEMO_DIR "/config/dutConfig").get("chip_conf", "chip_type");
  std::ifstream in(KAV_DEMO_DIR "/modsim/four-slots.json");
  // A missing or malformed scenario file makes parse throw, which fails the test.
  const auto scenario = nlohmann::json::parse(in);
  ASSERT_EQ(scenario.at("slots").size(), 4u);
  for (const auto& slot : scenario.at("slots")) {
    // A module without a "part" reads as an empty string, so it fails against a configured part
    // instead of passing unnoticed.
    for (const auto& module : slot.at("modules"))
      EXPECT_EQ(module.value("part", ""), part) << "slot " << slot.at("slot");
  }
}

}  // namespace
}  // namespace e2e
