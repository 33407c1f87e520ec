// kav-cli run-slot against kav-modsim: the slot's pane on standard output,
// the exit code of the verdicts, and auto start ended after some modules.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "modsim/scenario.h"
#include "modsim_fixture.h"
#include "support/run_process.h"
#include "support/station_workdir.h"
#include "support/temp_dir.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;

// One emulator scenario and what run-slot must make of it. The exit status and the verdict lines
// are checked apart: WeakTx, for example, expects status 1 with no pass and one fail.
struct RunSlotCase {
  // Becomes the last part of the test's name, so it must be unique among the cases and made of
  // letters and digits.
  const char* name;
  // Pasted as it stands into the scenario text, so it must be a complete JSON array, brackets
  // included.
  const char* modules;  // the scenario's module list for slot 1
  bool auto_start;
  std::vector<std::string> extra_args;
  int exit_code;
  std::size_t passes;
  std::size_t fails;
};

// "[MM:SS]" in front of a line.
bool has_time_prefix(const std::string& line) {
  // Reads the line unchecked, so it may run only after the size test below. The cast is needed
  // because isdigit is undefined for negative char values.
  auto digit = [&](std::size_t at) { return std::isdigit(static_cast<unsigned char>(line[at])) != 0; };
  // More than 7 characters means that something must follow the bracket: "[00:07]x" passes, while
  // a bare "[00:07]" does not.
  return line.size() > 7 && line[0] == '[' && digit(1) && digit(2) && line[3] == ':' && digit(4) && digit(5) &&
         line[6] == ']';
}

// Holds no state: each case builds its own directory, emulator and station in the test body.
class CliRunSlot : public testing::TestWithParam<RunSlotCase> {};

// The pane is read twice: line by line to count verdicts, then as a whole for messages whose place
// among the lines does not matter.
TEST_P(CliRunSlot, ShowsThePaneAndExitsWithTheVerdicts) {
  const RunSlotCase& run = GetParam();
  testsupport::TempDir dir;
  // Declared after dir and so destroyed before it, while the directory still exists.
  clitest::ModsimFixture modsim(
      dir, std::string(R"({"insert_pause_ms": 300, "slots": [{"slot": 1, "modules": )") + run.modules + "}]}");
  const std::string port = modsim.port1(1);
  // Stops here if the emulator gave no port, rather than starting a run that may last up to its
  // time limit.
  ASSERT_FALSE(port.empty());
  // The station is set up for the part of the emulator's own default module, so the two agree
  // without a part number written out here.
  testrig::StationWorkdir workdir(modsim::default_module("KAV200", "", 1, 1).part);
  workdir.slot(1, {port}).auto_start(run.auto_start).write();

  std::vector<std::string> args{"run-slot", "--workdir", workdir.path().string(), "--slot", "1"};
  args.insert(args.end(), run.extra_args.begin(), run.extra_args.end());
  const auto result = testsupport::run_process(KAV_CLI_PATH, args, {0, testsupport::within(120s), {}, {}});
  // Fatal, because the status and pane of a run cut short say nothing about its verdicts.
  ASSERT_FALSE(result.timed_out) << result.out;
  EXPECT_EQ(result.exit_code, run.exit_code) << result.out << result.err;

  std::size_t passes = 0;
  std::size_t fails = 0;
  std::istringstream out(result.out);
  for (std::string line; std::getline(out, line);) {
    // Also guards the substr(7) calls below, which would throw on a line shorter than 7
    // characters.
    ASSERT_TRUE(has_time_prefix(line)) << line;
    // The seven characters of "[MM:SS]" are cut off and the whole rest compared, so
    // "[02:15][state]pass" adds 1 and a line with more text after it adds 0.
    passes += line.substr(7) == "[state]pass";
    fails += line.substr(7) == "[state]fail";
  }
  EXPECT_EQ(passes, run.passes) << result.out;
  EXPECT_EQ(fails, run.fails) << result.out;
  // The leading bracket is the end of the time prefix, which ties the text to the start of a
  // message.
  EXPECT_NE(result.out.find("]user quit test\n"), std::string::npos) << result.out;
  // a message of two lines has the time in front of both
  if (run.fails > 0) {
    // The search text runs past the line end to the next opening bracket, so it fails if the
    // message's second line lacks its time.
    EXPECT_NE(result.out.find("]--<tx test fail\n["), std::string::npos) << result.out;
  }
}

// The retest limit without the window: the same module put in again is
// refused once it has had max_attempts tests, counted in the working
// directory's results database.
TEST(CliRunSlotSteps, TheRetestLimitRefusesAModuleTestedTooOften) {
  testsupport::TempDir dir;
  // The equal MAC addresses are what make the two entries one module put in twice.
  clitest::ModsimFixture modsim(dir, R"({"insert_pause_ms": 300, "slots": [{"slot": 1, "modules": [)"
                                     R"({"family": "KAV200", "mac": "24:0A:C4:00:00:07"},)"
                                     R"({"family": "KAV200", "mac": "24:0A:C4:00:00:07"}]}]})");
  testrig::StationWorkdir workdir(modsim::default_module("KAV200", "", 1, 1).part);
  // With a limit of 1 the first insertion uses up the only attempt. The second finds a count of 1
  // and is refused, which gives the "tested 1 times before" line expected below.
  workdir.slot(1, {modsim.port1(1)}).auto_start(true).common("max_attempts", "1").write();
  const auto result = testsupport::run_process(
      KAV_CLI_PATH, {"run-slot", "--workdir", workdir.path().string(), "--slot", "1", "--modules", "2"},
      {0, testsupport::within(120s), {}, {}});
  ASSERT_FALSE(result.timed_out) << result.out;
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("]RETEST LIMIT: tested 1 times before, max_attempts 1\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("RETEST LIMIT: tested 0"), std::string::npos) << "a passing count is no pane line";
  EXPECT_NE(result.out.find("]--<retest limit>--\n"), std::string::npos) << result.out;
}

// Plug-ins (real programs of the working directory) and the firmware check
// on the emulator's PORT2 pass with the rest of the test.
TEST(CliRunSlotSteps, PluginsAndFirmwareCheckPass) {
  testsupport::TempDir dir;
  clitest::ModsimFixture modsim(dir, R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200-L7"}]}]})");
  testrig::StationWorkdir workdir(modsim::default_module("KAV200-L7", "", 1, 1).part);
  // In the parameters, autokavmac is a placeholder for the module's MAC address. The scripts below
  // echo their arguments, so the log must show it filled in, as 12 hexadecimal digits without
  // colons.
  workdir.slot(1, {modsim.port1(1), modsim.port2(1)})
      .flow("PLUGIN_ENABLE", 2)
      .flow_value("PLUGIN_PARAMS", "--mac autokavmac;'autoport'")
      .flow("USER_FW_CHECK", 2)
      .write();
  for (const char* name : {"plugin1.exe", "plugin2.exe"}) {
    const auto script = workdir.path() / name;
    // The system picks the interpreter from the "#!" line, so the .exe name does not matter. The
    // stream is a temporary, closed at the end of this statement; a script still open for writing
    // could fail to start.
    std::ofstream(script) << "#!/bin/sh\necho \"$@\"\necho Verify OK; echo PASS\n";
    // A newly created file has no execute permission, and without it the plug-in could not be run.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  const auto result =
      testsupport::run_process(KAV_CLI_PATH, {"run-slot", "--workdir", workdir.path().string(), "--slot", "1"},
                               {0, testsupport::within(120s), {}, {}});
  ASSERT_FALSE(result.timed_out) << result.out;
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  for (const char* line : {"]run ext components ok\n", "]firmware check ok\n", "][state]pass\n"}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line << '\n' << result.out;
  }
  // the placeholders reached the program: its echo is in the log
  bool mac_seen = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(workdir.path() / "logs")) {
    if (entry.is_regular_file() && entry.path().parent_path().filename() != "report") {
      mac_seen =
          workdir.read(std::filesystem::relative(entry.path(), workdir.path()).string()).find("--mac 240AC4010001") !=
          std::string::npos;
    }
  }
  EXPECT_TRUE(mac_seen);
}

// The cases without auto start end by themselves after one module. Under auto start the program
// goes on from module to module, so that case needs --modules 2 to end, and it must then show both
// passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliRunSlot,
    testing::Values(RunSlotCase{"OnePassingModule", R"([{"family": "KAV200"}])", false, {}, 0, 1, 0},
                    RunSlotCase{"WeakTx",
                                R"([{"family": "KAV200", "rf": {"overrides": {"txp_result": " 50,50,50,"},
                                                     "overrides_always": true}}])",
                                false,
                                {},
                                1,
                                0,
                                1},
                    RunSlotCase{"AutoStartEndsAfterTwoModules",
                                R"([{"family": "KAV200"}, {"family": "KAV200"}])",
                                true,
                                {"--modules", "2"},
                                0,
                                2,
                                0}),
    [](const testing::TestParamInfo<RunSlotCase>& info) { return std::string(info.param.name); });

}  // namespace
