/*
 * Runs the two plug-in points, run_tool_plugin and run_tool_pre_plugin, with real shell commands
 * in a scratch station directory, and checks the result, the log, the UI lines and what goes to
 * standard output. A test builds a PluginRig, adjusts its params or context, writes scripts where
 * it needs them and calls run_plugin or run_pre_plugin. These put the paths, parameters and
 * targets into params and hand the context to the engine. A stop flag is shared between the log
 * and the context, so a logged line can end a run from inside.
 */
#include "engine/plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serial/pipe_port.h"
#include "support/print_capture.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"
#include "support/timing.h"

namespace {

using engine::PluginContext;
using testsupport::within;
using Clock = std::chrono::steady_clock;

// The banner test compares whole log lines with these two texts, so they have to stay byte for
// byte as the run logs them.
const char kPrintStart[] = "**********************EXETERAL COMPONENTS PRINT START**********************";
const char kPrintEnd[] = "**********************EXETERAL COMPONENTS PRINT END************************";

// A RecordingLog that raises the stop flag once a given output line is
// logged: the stop then comes while the plug-in is still running.
struct StopOnLine : testsupport::RecordingLog {
  // Compared with the whole logged text, its line feed included: "ready\n" matches, "ready" would
  // not. While it is empty no line raises the flag.
  std::string trigger;
  // Not owned; it is null until the PluginRig constructor points it at the rig's own flag.
  std::atomic<int>* stop = nullptr;
  void l_print(common::LogType type, const std::string& text) override {
    // The line is recorded before the flag goes up, so the log already holds the trigger line when
    // the run notices the stop.
    RecordingLog::l_print(type, text);
    if (stop && !trigger.empty() && text == trigger) *stop = 1;
  }
};

// A slot on PORT1 COM7 at 115200 and PORT2 COM17 at 9600, its station
// directory a scratch directory for the plug-in scripts.
struct PluginRig {
  testsupport::TempDir dir;
  StopOnLine log;
  testsupport::PrintCapture printed;  // what the plug-in points print to standard output
  engine::TestParams params;
  std::atomic<int> stop{0};
  // Members are initialised in declaration order, so dir, log, params and stop must stand above
  // the context that is built from them. The context has to see later changes of params, because
  // the constructor body and the run functions fill them after this point.
  PluginContext context{log, params, "A1B2C3D4E5F6", "", "", "", "<ver 1.0>", dir.path(), nullptr, stop};

  PluginRig() {
    params.slot_num = "3";
    params.COMPORT = "COM7";
    params.BAUDRATE = 115200;
    params.fw_check_port = "COM17";
    params.fw_check_baud = 9600;
    params.chip_type = "KAV200-L7";
    params.matterbatchid = "MB-1";
    params.batch_sid = "B2";
    log.stop = &stop;
  }

  // An executable shell script below the station directory.
  void script(const std::string& name, const std::string& body) const {
    const std::string path = dir.write(name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }

  // Each argument is a list separated by ";", and entries at the same position belong together:
  // the second path runs with the second parameter text and is checked against the second target.
  // The result is 0 when the point passes and 1 when it fails.
  int run_plugin(const std::string& paths, const std::string& param_list, const std::string& targets) {
    params.plugin_paths = paths;
    params.plugin_params = param_list;
    params.plugin_targets = targets;
    return engine::run_tool_plugin(context);
  }
  // Fills the separate pre-plug-in fields, so the lists of the other point stay untouched.
  int run_pre_plugin(const std::string& paths, const std::string& param_list, const std::string& targets) {
    params.plugin_pre_paths = paths;
    params.plugin_pre_params = param_list;
    params.plugin_pre_targets = targets;
    return engine::run_tool_pre_plugin(context);
  }

  // The command lines the plug-ins ran with.
  std::vector<std::string> commands() const {
    std::vector<std::string> lines;
    for (const std::string& text : log.of_type(common::LogType::log)) {
      // The 8 is the length of "plugin: ", so "plugin: ./p.sh -v" gives "./p.sh -v". Lines that
      // merely contain the word further on are not taken.
      if (text.rfind("plugin: ", 0) == 0) lines.push_back(text.substr(8));
    }
    return lines;
  }
  // Reads a number that a script wrote with echo; stoi ignores the line feed after it, but throws
  // if the file holds no number.
  int pid(const std::string& name) const { return std::stoi(dir.read(name)); }
};

// A reaped or zombie process counts as gone: the reaper here may be slow.
bool process_alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The process name stands in parentheses and may itself hold blanks or parentheses, so the last
  // ")" is the one to search for. The state letter follows two characters later: in "123 (sh) S 1"
  // the ")" is at 7 and the "S" at 9.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A SIGKILL takes effect a moment after it is sent.
bool gone_soon(int pid) {
  const auto deadline = Clock::now() + within(std::chrono::seconds(1));
  while (process_alive(pid) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Asks once more after the loop, so a process that ends right at the deadline still counts as
  // gone.
  return !process_alive(pid);
}

TEST(Plugin, PlaceholdersAreReplacedInTheirOrder) {
  struct Case {
    std::string param;
    std::string command;  // after "echo "
    std::function<void(PluginRig&)> change;
  };
  // The parameter text is checked through the logged command line, not through what echo prints.
  // An empty MAC still gets its five separators, and the angle brackets around the firmware
  // version are dropped, with its blank quoted in one placeholder and written as "nbsp" in the
  // other.
  const std::vector<Case> cases = {
      {"automatterbatch/autobatchsid", "MB-1/B2", {}},
      {"autopw", "PO9", [](PluginRig& r) { r.context.po = "PO9"; }},
      {"autocustfw", "'ver 1.0'", {}},  // a blank would split it
      {"autoburncusmac", ":::::", {}},
      {"autoburncusmac", "AA:BB:CC:DD:EE:FF", [](PluginRig& r) { r.context.CUSMAC = "AABBCCDDEEFF"; }},
      {"auto-baud2 autobaud", "9600 115200", {}},
      {"autocusmaclower", "", {}},  // not the empty MAC followed by "lower"
      {"autocusmaclower/autocusmac", "aabbccddeeff/AABBCCDDEEFF",
       [](PluginRig& r) { r.context.CUSMAC = "AABBCCDDEEFF"; }},
      {"autochiptype", "KAV200", {}},
      {"autochiptype", "KAV100-A", [](PluginRig& r) { r.params.chip_type = "KAV100-D2"; }},
      {"x-automonum-autorigid-x", "x---x", {}},
      {"auto-port2 autoport", "COM17 COM7", {}},
      {"autopin", "1234", [](PluginRig& r) { r.context.pin_str = "1234"; }},
      {"autofwVersion", "vernbsp1.0", {}},
      {"autofwVersion", "v2", [](PluginRig& r) { r.context.user_fw_ver_str = "<<v2>>"; }},
      {"--mac autokavmac", "--mac A1B2C3D4E5F6", {}},
      {"autoslotnum", "autoslotnum", {}},  // only the program text has it
      // each replacement works on the result of the ones before
      {"automatterbatch", "115200", [](PluginRig& r) { r.params.matterbatchid = "autobaud"; }},
  };
  for (const Case& c : cases) {
    PluginRig rig;
    // Calling an empty std::function throws, so cases without a change run on the rig's default
    // values.
    if (c.change) c.change(rig);
    // The target "<>" asks for no text, so the result does not depend on what echo prints.
    EXPECT_EQ(rig.run_plugin("echo", c.param, "<>"), 0) << c.param;
    EXPECT_EQ(rig.commands(), std::vector<std::string>{"echo " + c.command}) << c.param;
  }
}

TEST(Plugin, QuoteRulesAndSlotNumberReachTheShell) {
  PluginRig rig;
  // Printing each argument in brackets on its own line shows how the shell split the command line,
  // which the logged command alone would not prove.
  rig.script("slot3.sh", "for a in \"$@\"; do echo \"[$a]\"; done\n");
  // The slot number 3 turns the first path into ./slot3.sh, the same script the second entry names
  // directly. Single quotes in a parameter become double quotes, while double quotes are escaped,
  // so the JSON text reaches the script with its own quotes intact.
  ASSERT_EQ(rig.run_plugin("./slotautoslotnum.sh;./slot3.sh", "'autoport' 'autobaud';{\"port\":\"auto-port2\"}",
                           "<\"[COM7]\",\"[115200]\">;<\"COM17\">"),
            0);
  EXPECT_EQ(rig.commands(),
            (std::vector<std::string>{"./slot3.sh \"COM7\" \"115200\"", "./slot3.sh {\\\"port\\\":\\\"COM17\\\"}"}));
  EXPECT_TRUE(rig.log.has(common::LogType::log, "[COM7]\n"));
  EXPECT_TRUE(rig.log.has(common::LogType::log, "[{\"port\":\"COM17\"}]\n"));
}

// What a placeholder brings into the command line is text for the program:
// one argument, whatever it holds and wherever the placeholder stands, and
// the shell runs none of it.
TEST(Plugin, PlaceholderValuesReachTheProgramAsOneArgumentAndRunNothing) {
  // Each touch would leave a file of its own if the shell ran that part; the blanks, quotes,
  // backslash, "*", "~" and "#" would split or alter the argument if they were not quoted.
  const std::string hostile = "$(touch made1) `touch made2`;touch made3 | x 'q' \"d\" \\b * ~ #";
  const std::string batch = "$(touch made4)`touch made5`";
  struct Case {
    std::string param;
    std::string argument;
  };
  const std::vector<Case> cases = {
      {"automatterbatch", hostile},
      {"autobatchsid", batch},
      {"'automatterbatch'", hostile},  // inside the double quotes the single-quote rule makes
      {"--id=automatterbatch", "--id=" + hostile},
      {"\\automatterbatch", hostile},             // after a backslash that keeps a letter literal
      {"'x\\automatterbatch'", "x\\" + hostile},  // a backslash that stays one inside double quotes
      {"autocustfw", "it's 1.0"},                 // a single quote of its own
      {"autopw", "x COM7"},                       // each replacement works on the result before
  };
  for (const Case& c : cases) {
    PluginRig rig;
    rig.params.matterbatchid = hostile;
    rig.params.batch_sid = batch;
    rig.context.user_fw_ver_str = "<it's 1.0>";
    rig.context.po = "x autoport";
    // printf with %s prints the value unchanged, whereas echo in some shells interprets
    // backslashes. The count line tells one argument from several that happen to print alike.
    rig.script("args.sh", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; echo \"count=$#\"\n");
    // The target "count=1" makes the run itself fail with 1 as soon as the value is split into
    // more than one argument.
    EXPECT_EQ(rig.run_plugin("./args.sh", c.param, "<\"count=1\">"), 0) << c.param << ": " << rig.commands().at(0);
    EXPECT_TRUE(rig.log.has(common::LogType::log, "[" + c.argument + "]\n")) << c.param << ": " << rig.commands().at(0);
    for (const char* made : {"made1", "made2", "made3", "made4", "made5"}) {
      EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / made)) << c.param << " ran " << made;
    }
  }
}

// Values made only of characters the shell leaves alone get no extra quotes, so the logged command
// stays readable. The quotes around the port come from the single quotes in the parameter text,
// not from its value.
TEST(Plugin, PlainValuesKeepTheCommandLineAsWritten) {
  PluginRig rig;
  rig.params.COMPORT = "rfc2217://127.0.0.1:7100";
  rig.params.matterbatchid = "MB-1.2,x@y+z=%";
  EXPECT_EQ(rig.run_plugin("echo", "'autoport' automatterbatch --mac autokavmac", "<>"), 0);
  EXPECT_EQ(rig.commands(),
            std::vector<std::string>{"echo \"rfc2217://127.0.0.1:7100\" MB-1.2,x@y+z=% --mac A1B2C3D4E5F6"});
}

TEST(Plugin, OutputIsLoggedLineByLineBetweenTheBanners) {
  PluginRig rig;
  // CR LF, LF, a byte that is no UTF-8, a blank line and a last line without LF
  rig.script("p.sh", "printf 'Verify OK\\r\\n'; printf 'caf\\351 done\\n'; echo; printf 'tail'\n");
  ASSERT_EQ(rig.run_plugin("./p.sh", "-v", "<\"verify ok\",\"(finished),(done)\">"), 0);
  // The "3" marks the lines other tests look up as LogType::log. CR LF is removed from a line, a
  // bare LF stays, and the byte 0xE9 (octal 351) is dropped, which turns its line into "caf done".
  // The last line is logged even though no LF ends it.
  EXPECT_EQ(rig.log.lines, (std::vector<std::string>{
                               "ui RUN PLUGIN...",
                               std::string("0 ") + kPrintStart,
                               "3 plugin: ./p.sh -v",
                               "3 Verify OK",
                               "3 caf done\n",
                               "3 \n",
                               "3 tail",
                               std::string("0 ") + kPrintEnd,
                               "3 checkTargets->:['verify ok', '(finished),(done)']",
                               "3 check plugin log ok->:['verify ok']",
                               "3 check plugin log ok->:['finished', 'done']",
                               "3 RUN EXT COMPONENTS OK",
                               "ui RUN EXT COMPONENTS OK",
                           }));
  // Only the normal-end text is printed, since the script exits with 0; another exit code gives a
  // warning instead.
  EXPECT_EQ(rig.printed.text(), "PLUGIN exe run with normal end..\n");
}

TEST(Plugin, RequiredTextsAllNeededAndAlternativesAnyOne) {
  struct Case {
    std::string output;
    std::string targets;
    int result;
  };
  // Texts in separate quotes must all appear in the output, while parenthesised texts inside one
  // pair of quotes are alternatives. So "failed" passes neither "(done)" nor "(finished)", and
  // "only a" lacks the required "b". Upper and lower case do not matter, and a blank after the
  // comma is accepted.
  const std::vector<Case> cases = {
      {"it is finished", "<\"(done),(finished)\">", 0},
      {"all done", "<\"(done), (finished)\">", 0},
      {"failed", "<\"(done),(finished)\">", 1},
      {"a and b", "<\"a\",\"b\">", 0},
      {"a and b", "<\"a\", \"b\">", 0},
      {"only a", "<\"a\",\"b\">", 1},
      {"anything", "<>", 0},
      {"PASS", "<\"pass\">", 0},
  };
  for (const Case& c : cases) {
    PluginRig rig;
    EXPECT_EQ(rig.run_plugin("echo", c.output, c.targets), c.result) << c.output << " " << c.targets;
    EXPECT_EQ(rig.log.ui().back(), c.result == 0 ? "RUN EXT COMPONENTS OK" : "RUN EXT COMPONENTS NOK");
  }
}

TEST(Plugin, MissingTextStopsTheLaterPluginsAndExitCodeDoesNotDecide) {
  PluginRig rig;
  rig.script("first.sh", "echo PASS; exit 3\n");
  rig.script("second.sh", "echo hello\n");
  rig.script("third.sh", "touch third.ran; echo verify ok\n");
  // The first script exits with 3 but prints its text, so the run goes on. The second exits with 0
  // but lacks its text, which gives the result 1 and keeps the third from starting.
  EXPECT_EQ(rig.run_plugin("./first.sh;./second.sh;./third.sh", "a;b;c", "<\"PASS\">;<\"verify ok\">;<\"verify ok\">"),
            1);
  EXPECT_EQ(rig.commands(), (std::vector<std::string>{"./first.sh a", "./second.sh b"}));
  EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "third.ran"));
  EXPECT_TRUE(rig.log.has(common::LogType::log, "check plugin log ok->:['PASS']"));
  EXPECT_TRUE(rig.log.has(common::LogType::log, "check plugin log fail->:['verify ok']"));
  EXPECT_TRUE(rig.log.has(common::LogType::log, "components run err"));
  EXPECT_FALSE(rig.log.has_text("RUN EXT COMPONENTS OK"));
  EXPECT_EQ(rig.log.ui().back(), "RUN EXT COMPONENTS NOK");
  // One line per plug-in that ran: the warning belongs to exit code 3 of the first, the normal end
  // to the second.
  EXPECT_EQ(rig.printed.text(), "Warning!!!, PLUGIN exe run with error\nPLUGIN exe run with normal end..\n");
}

TEST(Plugin, ListLengthsMustAgreeBeforeAnythingRuns) {
  struct Case {
    bool pre;
    std::string paths, params, targets;
    std::string log_line, ui_line;
  };
  // The first case has two paths and two targets but one parameter entry, the second two paths and
  // two parameters but one target. The programs are touch commands, so a run that started too
  // early would leave a file behind.
  const std::vector<Case> cases = {
      {false, "touch a.ran;touch b.ran", "x", "<>;<>", "plugin path or params or target stdout len not same",
       "RUN PLUGIN CHECK NOK"},
      {true, "touch a.ran;touch b.ran", "x;y", "<>", "plugin pre path or params or target stdout len not same",
       "RUN PRE PLUGIN CHECK NOK"},
  };
  for (const Case& c : cases) {
    PluginRig rig;
    const int result =
        c.pre ? rig.run_pre_plugin(c.paths, c.params, c.targets) : rig.run_plugin(c.paths, c.params, c.targets);
    EXPECT_EQ(result, 1);
    // The complete list is compared, which also rules out a banner or a command line before the
    // length check.
    EXPECT_EQ(rig.log.lines,
              (std::vector<std::string>{std::string("ui ") + (c.pre ? "RUN PRE PLUGIN..." : "RUN PLUGIN..."),
                                        "3 " + c.log_line, "ui " + c.ui_line}));
    EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "a.ran"));
  }
}

TEST(Plugin, EmptyPrePluginPointRunsOneEmptyCommandAndPasses) {
  PluginRig rig;
  // An empty string splits into one empty entry, not into none, so the three lengths agree at 1.
  // The empty path and the empty parameter joined by a blank give the command " ", which the shell
  // ends with 0.
  EXPECT_EQ(rig.run_pre_plugin("", "", ""), 0);
  EXPECT_EQ(rig.commands(), std::vector<std::string>{" "});
  EXPECT_TRUE(rig.log.has(common::LogType::log, "pre checkTargets->:['']"));
  EXPECT_EQ(rig.log.ui(), (std::vector<std::string>{"RUN PRE PLUGIN...", "RUN EXT COMPONENTS OK"}));
  EXPECT_EQ(rig.printed.text(), "PRE PLUGIN exe run with normal end..\n");
}

TEST(Plugin, SwRunsTheProgramInItsOwnDirectory) {
  PluginRig rig;
  // On a POSIX file system the backslash is an ordinary character, so this directory really has
  // the name tools followed by a backslash.
  const std::filesystem::path tools = rig.dir.path() / "tools\\";
  const std::filesystem::path station_cwd = std::filesystem::current_path();
  rig.script("tools\\/flash.sh", "echo \"in $(pwd)\"; echo \"$1\"\n");
  // The text before "Sw--", its backslash included, is the directory to run in, and the text after
  // it is the command. Here ./flash.sh is found only if the working directory has changed.
  ASSERT_EQ(rig.run_plugin("tools\\Sw--./flash.sh", "autoport", "<\"com7\">"), 0);
  EXPECT_EQ(rig.commands(), std::vector<std::string>{"./flash.sh COM7"});
  EXPECT_TRUE(rig.log.has(common::LogType::log, "components module need change exec dir"));
  EXPECT_TRUE(rig.log.has(common::LogType::log, "in " + tools.string() + "\n"));
  EXPECT_EQ(rig.printed.text(),
            "current project exec path is " + rig.dir.path().string() + "\nPLUGIN exe run with normal end..\n");
  // The change of directory must stay with the plug-in process; otherwise later relative paths of
  // the test program would point elsewhere.
  EXPECT_EQ(std::filesystem::current_path(), station_cwd);
}

TEST(Plugin, ProgramThatCannotRunFailsThePoint) {
  struct Case {
    std::string path;
    std::string error;
  };
  // The first path has nothing before "Sw--", so there is no directory to change to; the second
  // names one that does not exist. Both fail before a command line is logged, although "<>" would
  // accept any output.
  const std::vector<Case> cases = {
      {"Sw--flash.sh", "no directory in the plugin path flash.sh"},
      {"missing\\Sw--flash.sh", "invalid working directory "},
  };
  for (const Case& c : cases) {
    PluginRig rig;
    EXPECT_EQ(rig.run_plugin(c.path, "", "<>"), 1);
    const std::vector<std::string> lines = rig.log.of_type(common::LogType::log);
    // Stops the test when the count differs, because the checks below index into the list.
    ASSERT_EQ(lines.size(), 3u) << c.path;
    EXPECT_EQ(lines[1].rfind(c.error, 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "raise error,exec external components exception");
    EXPECT_EQ(rig.log.ui().back(), "RUN EXT COMPONENTS NOK");
    EXPECT_TRUE(rig.commands().empty());
  }
}

TEST(Plugin, TimeOutEndsThePluginAndItsChildren) {
  PluginRig rig;
  rig.params.plugin_timeout = 1;
  // The script records its own process id and that of its background child, then waits, so both
  // are still running when the one second is over.
  rig.script("hang.sh", "echo $$ > shell.pid; sleep 60 & echo $! > child.pid; echo started; wait\n");
  const auto begin = Clock::now();
  // The wanted text "started" is printed in time, yet the result is 1: a time-out fails the point
  // whatever the targets found.
  EXPECT_EQ(rig.run_plugin("./hang.sh", "", "<\"started\">"), 1);
  // The bound is far below the 60 seconds of the sleep, so a run that merely waited for the child
  // could not meet it.
  EXPECT_LT(Clock::now() - begin, within(std::chrono::seconds(5)));
  EXPECT_TRUE(rig.log.has(common::LogType::log, "started\n"));
  EXPECT_TRUE(rig.log.has(common::LogType::log, "plugin timeout after 1 s, stopped"));
  EXPECT_EQ(rig.log.ui(),
            (std::vector<std::string>{"RUN PLUGIN...", "plugin timeout after 1 s, stopped", "RUN EXT COMPONENTS NOK"}));
  EXPECT_TRUE(gone_soon(rig.pid("shell.pid")));
  EXPECT_TRUE(gone_soon(rig.pid("child.pid")));
}

// The stop comes from the line the plug-in prints, so the lines must be read
// while it runs; the plug-in and its child ignore SIGTERM and need the kill.
TEST(Plugin, StopEndsAPluginThatIgnoresTerm) {
  PluginRig rig;
  rig.log.trigger = "ready\n";
  // An ignored signal stays ignored in child processes, so the sleep inherits it from the shell.
  // Both process ids are written before "ready" is printed, because that line raises the stop and
  // the script may be killed right after it.
  rig.script("stubborn.sh", "trap '' TERM; echo $$ > shell.pid; sleep 60 & echo $! > child.pid; echo ready; wait\n");
  const auto begin = Clock::now();
  EXPECT_EQ(rig.run_plugin("./stubborn.sh", "", "<\"ready\">"), 1);
  EXPECT_LT(Clock::now() - begin, within(std::chrono::seconds(5)));
  EXPECT_TRUE(rig.log.has(common::LogType::log, "plugin stopped by the operator"));
  EXPECT_EQ(rig.log.ui(),
            (std::vector<std::string>{"RUN PLUGIN...", "plugin stopped by the operator", "RUN EXT COMPONENTS NOK"}));
  EXPECT_TRUE(gone_soon(rig.pid("shell.pid")));
  EXPECT_TRUE(gone_soon(rig.pid("child.pid")));
}

TEST(Plugin, DownloadPortIsClosedForThePlugins) {
  PluginRig rig;
  serial::PipePort port(std::make_shared<serial::PipeWire>(), 115200);
  port.open();
  rig.context.ser = &port;
  // The command prints nothing and "<>" asks for nothing, so the run passes, and the port that was
  // open before the call is still closed after it returns.
  EXPECT_EQ(rig.run_plugin("true", "", "<>"), 0);
  EXPECT_FALSE(port.is_open());
}

}  // namespace
