// kav-cli run-slot under auto start, ended by a signal as an engineer at the
// terminal ends it: the module in test gets its verdict first, and every
// record reaches the working directory's results database.
#include <gtest/gtest.h>

#include <QProcess>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "modsim/scenario.h"
#include "modsim_fixture.h"
#include "support/run_process.h"
#include "support/station_workdir.h"
#include "support/temp_dir.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t found = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++found;
  return found;
}

struct StopCase {
  const char* name;
  int signal;
  const char* wait_for;  // the pane line after whose `nth` showing the signal goes
  std::size_t nth;
  std::size_t verdicts;  // the modules tested in all
};

class CliRunSlotStop : public testing::TestWithParam<StopCase> {};

TEST_P(CliRunSlotStop, EndsAfterTheModuleInTest) {
  const StopCase& stop = GetParam();
  testsupport::TempDir dir;
  clitest::ModsimFixture modsim(dir, R"({"insert_pause_ms": 300, "slots": [{"slot": 1, "modules": [
               {"family": "KAV200"}, {"family": "KAV200"}, {"family": "KAV200"}, {"family": "KAV200"}]}]})");
  const std::string port = modsim.port1(1);
  ASSERT_FALSE(port.empty());
  testrig::StationWorkdir workdir(modsim::default_module("KAV200", "", 1, 1).part);
  workdir.slot(1, {port}).auto_start(true).write();

  QProcess run;
  run.start(KAV_CLI_PATH, {"run-slot", "--workdir", QString::fromStdString(workdir.path().string()), "--slot", "1"});
  ASSERT_TRUE(run.waitForStarted());
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + testsupport::within(90s);
  while (count(out, stop.wait_for) < stop.nth && std::chrono::steady_clock::now() < deadline &&
         run.state() == QProcess::Running) {
    run.waitForReadyRead(200);
    out += run.readAllStandardOutput().toStdString();
  }
  ASSERT_EQ(count(out, stop.wait_for), stop.nth) << out;
  ::kill(static_cast<pid_t>(run.processId()), stop.signal);
  ASSERT_TRUE(run.waitForFinished(static_cast<int>(testsupport::within(60s).count()))) << out;
  out += run.readAllStandardOutput().toStdString();
  const std::string err = run.readAllStandardError().toStdString();

  // said at the start, not found out after a silent minute
  EXPECT_NE(err.find("testing module after module: Ctrl-C or --modules N ends"), std::string::npos) << err;
  EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.exitCode(), 0) << out << err;
  EXPECT_EQ(count(out, "][state]pass\n"), stop.verdicts) << out;
  EXPECT_EQ(count(out, "][state]fail\n"), 0u) << out;

  std::size_t records = 0;
  for (const auto& entry : std::filesystem::directory_iterator(workdir.path() / "record"))
    records += entry.path().extension() == ".json";
  EXPECT_EQ(records, stop.verdicts);
  const auto yield = testsupport::run_process(
      KAV_CLI_PATH, {"yield", "--csv", "--db", "sqlite:" + (workdir.path() / "results" / "results.db").string()});
  ASSERT_EQ(yield.exit_code, 0) << yield.err;
  const std::string family = modsim::default_module("KAV200", "", 1, 1).family;
  EXPECT_NE(yield.out.find("\n" + family + ",all," + std::to_string(stop.verdicts) + "," +
                           std::to_string(stop.verdicts) + ","),
            std::string::npos)
      << yield.out;
}

INSTANTIATE_TEST_SUITE_P(Signals, CliRunSlotStop,
                         testing::Values(
                             // SIGINT while the second module is in test: it is finished, the third is not started
                             StopCase{"SigintDuringATest", SIGINT, "]chip sycn ok\n", 2, 2},
                             // SIGTERM in the removal wait after a verdict: no module is in test, it ends at once
                             StopCase{"SigtermBetweenModules", SIGTERM, "][state]pass\n", 1, 1}),
                         [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
