// Programs beside the caller and kav-modsim as one: what the tests, the
// benchmarks and the demo rely on when a program misbehaves.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "modsim/rig/child_process.h"
#include "modsim/rig/modsim_program.h"
#include "support/temp_dir.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls every 20 ms and asks once more after the deadline, so a condition met during the last
// sleep still counts.
template <typename Ready>
bool within(std::chrono::milliseconds limit, Ready ready) {
  for (const auto deadline = Clock::now() + testsupport::within(limit); Clock::now() < deadline;) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

TEST(ChildProcess, KillsAProgramThatIgnoresSigtermOnceTheGraceIsOver) {
  testsupport::TempDir dir;
  const std::string output = (dir.path() / "out").string();
  // "ready" is echoed after the trap is set, so SIGTERM is surely ignored once it is seen. An
  // ignored signal stays ignored across exec, and exec makes the sleep the child itself, with no
  // shell in between.
  modsimrig::ChildProcess child("sh", {"-c", "trap '' TERM; echo ready; exec sleep 30"}, {output, {}});
  ASSERT_TRUE(within(5s, [&] { return dir.read("out").find("ready") != std::string::npos; }));
  const auto start = Clock::now();
  EXPECT_EQ(child.stop(300ms), -1);
  const auto took = Clock::now() - start;
  // The lower bound shows that the grace was given, the upper one that the 30 s sleep was cut
  // short.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, testsupport::within(3s));
  EXPECT_FALSE(child.running());
}

TEST(ChildProcess, GivesTheExitCodeOfAProgramRunInItsDirectory) {
  testsupport::TempDir dir;
  const std::string output = (dir.path() / "out").string();
  modsimrig::ChildProcess child("sh", {"-c", "pwd; exit 3"}, {output, dir.path().string()});
  EXPECT_EQ(child.wait(), 3);
  EXPECT_FALSE(child.running());
  EXPECT_EQ(child.stop(), 3);  // nothing left to signal: the code it ended with
  // The last path component is enough: pwd may print the way to a temporary directory differently
  // when a symlink leads there.
  EXPECT_NE(dir.read("out").find(dir.path().filename().string()), std::string::npos) << dir.read("out");
}

TEST(ChildProcess, RefusesAProgramThatCannotStart) {
  try {
    // A program that cannot be started shows in the constructor, as an exception, and not later as
    // an exit code.
    modsimrig::ChildProcess child("/no/such/program", {});
    FAIL() << "started";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("cannot start /no/such/program"), std::string::npos) << error.what();
  }
}

// The system ends the program when the thread that started it goes, as it
// does when the whole caller is killed.
TEST(ChildProcess, EndsWithTheThreadThatStartedIt) {
  modsimrig::ChildProcess* child = nullptr;
  // Allocated with new because the object must outlive the thread that creates it; join() makes
  // sure that thread is gone before the wait.
  std::thread([&] { child = new modsimrig::ChildProcess("sleep", {"30"}); }).join();
  EXPECT_TRUE(within(5s, [&] { return !child->running(); }));
  delete child;
}

TEST(ModsimProgram, GivesUpAtOnceWithWhatKavModsimSaidWhenItEnds) {
  testsupport::TempDir dir;
  const auto start = Clock::now();
  try {
    modsimrig::ModsimProgram modsim({.program = KAV_MODSIM_PATH,
                                     .scenario = dir.write("s.json", R"({"slots": []})"),
                                     .dir = dir.path(),
                                     .log = {},
                                     .pace = {},
                                     .listen = {}});
    FAIL() << "kav-modsim served a scenario without slots";
  } catch (const std::runtime_error& error) {
    const std::string what = error.what();
    EXPECT_NE(what.find("kav-modsim did not come up"), std::string::npos) << what;
    EXPECT_NE(what.find("key 'slots': must be a list of one to four slots"), std::string::npos) << what;
  }
  // Staying under half the start limit shows that the early exit was noticed, not waited out.
  EXPECT_LT(Clock::now() - start, modsimrig::ModsimProgram::kStartLimit / 2);
}

TEST(ModsimProgram, ServesEachSlotsTwoPortsAsItsPortsFileNamesThem) {
  testsupport::TempDir dir;
  modsimrig::ModsimProgram modsim(
      {.program = KAV_MODSIM_PATH,
       .scenario = dir.write("s.json", R"({"slots": [{"slot": 3, "modules": [{"family": "KAV100"}]}]})"),
       .dir = dir.path(),
       .log = {},
       .pace = false,
       .listen = {}});
  ASSERT_EQ(modsim.ports().size(), 2u);
  EXPECT_EQ(modsim.url(3, "port1").rfind("rfc2217://127.0.0.1:", 0), 0u) << modsim.url(3, "port1");
  EXPECT_NE(modsim.url(3, "port1"), modsim.url(3, "port2"));
  // Slots are found by their number, not their place in the list: the only one here is 3, and
  // asking for slot 1 gives an empty string.
  EXPECT_EQ(modsim.url(1, "port1"), "");
  EXPECT_EQ(modsim.stop(), 0);
}

TEST(ModsimPorts, RefusesAPortsFileThatIsNoListOfPorts) {
  // In turn: no list, no JSON, an element that is no object, a slot number given as text, a
  // missing port name, and brackets nested 100 deep.
  for (const std::string& text :
       {std::string("{}"), std::string("not json"), std::string("[1]"),
        std::string(R"([{"slot": "1", "port": "port1", "url": "rfc2217://h:1"}])"),
        std::string(R"([{"slot": 1, "url": "rfc2217://h:1"}])"), std::string(100, '[') + std::string(100, ']')}) {
    EXPECT_THROW(modsimrig::parse_ports(text), std::runtime_error) << text;
  }
}

}  // namespace
