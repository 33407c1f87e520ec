// kav-modsim as a program, driven over RFC 2217 by kav-cli probe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "chip/families.h"
#include "kavtool/targets.h"
#include "modsim/rig/modsim_program.h"
#include "serial/port_factory.h"
#include "serial/serial_opt.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;

testsupport::ProcessResult probe(const std::vector<std::string>& args) {
  std::vector<std::string> all{"probe"};
  all.insert(all.end(), args.begin(), args.end());
  return testsupport::run_process(KAV_CLI_PATH, all);
}

// kav-modsim serving the four-slot demo on free ports, logging to a file.
struct ModsimServing : testing::Test {
  // The order of the members matters: modsim is started with paths from the two above it, and is
  // destroyed before the directory it writes to.
  testsupport::TempDir dir;
  const std::string log_file = (dir.path() / "modsim.log").string();
  modsimrig::ModsimProgram modsim{{.program = KAV_MODSIM_PATH,
                                   .scenario = KAV_SOURCE_DIR "/demo/modsim/four-slots.json",
                                   .dir = dir.path(),
                                   .log = log_file,
                                   .pace = {},
                                   .listen = {}}};

  // The ports file as kav-modsim wrote it.
  nlohmann::json served_ports() {
    std::ifstream in(modsim.ports_file());
    // Parsing without exceptions turns a broken file into a discarded value, which the size check
    // in the tests then reports.
    return nlohmann::json::parse(in, nullptr, false);
  }
};

TEST_F(ModsimServing, ServesTheScenarioOverRfc2217) {
  const nlohmann::json ports = served_ports();
  // Four slots with two ports each, in slot order: entries 2 and 3 are port1 and port2 of slot 2.
  ASSERT_EQ(ports.size(), 8u);
  EXPECT_EQ(ports[2]["slot"], 2);
  EXPECT_EQ(ports[2]["port"], "port1");
  const std::string port1 = ports[2]["url"];
  const std::string port2 = ports[3]["url"];

  // a download reset: EN low, then released with IO0 low; the banner follows
  EXPECT_EQ(probe({port1, "--dtr", "off", "--rts", "on", "--for", "0"}).exit_code, 0);
  // A second connection completes the reset that the first began, so this relies on the reset
  // lasting from one client to the next.
  auto banner = probe({port1, "--dtr", "on", "--rts", "off", "--for", "0.5"});
  EXPECT_EQ(banner.exit_code, 0) << banner.err;
  EXPECT_NE(banner.out.find("waiting for download"), std::string::npos) << banner.out;

  // a run reset: the firmware's version string on PORT2
  EXPECT_EQ(probe({port1, "--dtr", "off", "--rts", "on", "--for", "0"}).exit_code, 0);
  // The listener on PORT2 has to be there before EN is released, or the boot output could pass
  // unheard. launch::async starts it at once on its own thread, and the 300 ms give its program
  // time to connect.
  auto console = std::async(std::launch::async, [&] { return probe({port2, "--for", "1.5"}); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(probe({port1, "--rts", "off", "--for", "0"}).exit_code, 0);
  const auto heard = console.get();
  EXPECT_NE(heard.out.find("firmware version: ver_1.0.0"), std::string::npos) << heard.out;

  EXPECT_EQ(modsim.stop(), 0);  // SIGTERM ends it cleanly
  // Read after the program has ended, so its last entries are in the file.
  std::ifstream log(log_file);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("slot 2: boot rom"), std::string::npos);
  EXPECT_NE(text.find("slot 2: boot firmware"), std::string::npos);
  EXPECT_NE(text.find("stopping on SIGTERM"), std::string::npos);
  // the first modules go in as the slots start, before anything is served
  for (int slot = 1; slot <= 4; ++slot) {
    const std::string in = "slot " + std::to_string(slot) + ": module 1 in";
    EXPECT_NE(text.find(in), std::string::npos) << in << " missing from\n" << text;
  }
}

// The station closes and reopens its port at every synchronisation: a
// client coming right after the previous one left must be served.
TEST_F(ModsimServing, ServesAClientRightAfterThePreviousOneClosed) {
  const nlohmann::json ports = served_ports();
  ASSERT_EQ(ports.size(), 8u);
  const std::string port1 = ports[0]["url"];
  // The port closed at the end of a round is opened again at once, with no pause that could hide a
  // slow hand-over. The last round also boots the module, which shows that the connection carries
  // data.
  for (int round = 1; round <= 20; ++round) {
    std::unique_ptr<serial::SerialPort> port;
    ASSERT_NO_THROW(port = serial::open_port(port1, 115200)) << "round " << round;
    // one download reset only: the operator takes out a module after two
    // that no SYNC follows
    if (round == 20) {
      port->set_timeout(1000ms);
      serial::kav_set_reboot(*port, "download", 0.05, 0.0);
      std::string heard;
      while (heard.find("waiting for download") == std::string::npos) {
        const std::string line = port->readline();
        // readline() gives an empty string when the timeout passes, which ends the loop if the
        // banner never comes.
        if (line.empty()) break;
        heard += line;
      }
      EXPECT_NE(heard.find("waiting for download"), std::string::npos) << "round " << round << ": " << heard;
    }
    port->close();
  }
  std::ifstream log(log_file);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // Opening without an exception is not taken as enough: the log may not hold a refusal either.
  EXPECT_EQ(text.find("port in use"), std::string::npos) << text;
}

// kav-modsim on its own scenario, paced as it runs by default.
struct ModsimOn {
  testsupport::TempDir dir;
  modsimrig::ModsimProgram modsim;

  // The scenario is written into dir while modsim is being initialised, which needs dir declared
  // first.
  ModsimOn(const std::string& scenario, const std::string& listen)
      : modsim({.program = KAV_MODSIM_PATH,
                .scenario = dir.write("s.json", scenario),
                .dir = dir.path(),
                .log = (dir.path() / "modsim.log").string(),
                .pace = {},
                .listen = listen}) {}

  // PORT1's address of slot 1.
  std::string port1() const { return modsim.url(1, "port1"); }
};

constexpr const char* kOneModuleStaysIn =
    R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200", "stay_in": true}]}]})";

// What a client wrote and the line has not carried yet leaves with it: at
// 115200 a few MiB would keep the next client's resets and SYNC waiting for
// minutes.
TEST(ModsimProgram, NextClientSynchronisesAtOnceAfterOneThatFloodedAndLeft) {
  ModsimOn modsim(kOneModuleStaysIn, "127.0.0.1");
  const std::string url = modsim.port1();
  ASSERT_FALSE(url.empty());
  {
    auto flood = serial::open_port(url, 115200);
    // 8 MiB at 115200 baud, about 11,520 bytes a second, would take some 12 minutes to carry, far
    // beyond the second allowed for SYNC below.
    flood->write(std::string(8u << 20, 'x'));
    flood->close();
  }
  auto rom = chip::make_rom("KAV200", url);
  serial::kav_set_reboot(*rom->_port, "download", 0.05, 0.0);
  rom->_port->set_timeout(1000ms);
  std::string heard;
  while (heard.find("waiting for download") == std::string::npos) {
    const std::string line = rom->_port->readline();
    if (line.empty()) break;
    heard += line;
  }
  ASSERT_NE(heard.find("waiting for download"), std::string::npos) << heard;
  std::string sync = "\x07\x07\x12\x20";
  sync.append(32, '\x55');
  // The clock starts after the banner is heard, so the limit covers the SYNC exchange and not the
  // reset and boot.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(rom->command(kavtool::SYNC, sync, 0, 1000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::within(1000ms));
}

TEST(ModsimProgram, ListensOnTheAddressAskedForOrNowhere) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    ModsimOn modsim(kOneModuleStaysIn, host);
    const std::string url = modsim.port1();
    EXPECT_EQ(url.rfind(std::string("rfc2217://") + host + ":", 0), 0u) << url;
    const std::string on_loopback = "rfc2217://127.0.0.1" + url.substr(url.rfind(':'));
    EXPECT_NO_THROW(serial::open_port(on_loopback, 115200)) << host;
  }
  testsupport::TempDir dir;
  const auto unknown = testsupport::run_process(
      KAV_MODSIM_PATH, {"--scenario", dir.write("s.json", kOneModuleStaysIn), "--listen", "no-such-host.invalid"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("host no-such-host.invalid not found"), std::string::npos) << unknown.err;
  // One newline: the failure is told in a single line.
  EXPECT_EQ(std::count(unknown.err.begin(), unknown.err.end(), '\n'), 1) << unknown.err;
}

TEST(ModsimProgram, HelpTellsPortsScenarioOptionsAndResetLines) {
  const auto help = testsupport::run_process(KAV_MODSIM_PATH, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // Literal option and document names are sought, so renaming one means changing the help and this
  // list together.
  for (const char* part : {"rfc2217://HOST:PORT", "docs/modsim-scenario.md", "--scenario", "--listen", "--base-port",
                           "--ports-file", "--pace", "--no-pace", "--log", "PORT1", "DTR", "RTS"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
}

TEST(ModsimProgram, BadScenarioIsAClearError) {
  testsupport::TempDir dir;
  const std::string scenario = dir.write("bad.json", R"({"slots": [{"slot": 1, "modules": [{"family": "KAV9"}]}]})");
  const auto result = testsupport::run_process(KAV_MODSIM_PATH, {"--scenario", scenario});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("unknown chip family KAV9"), std::string::npos) << result.err;
  // Exit code 2 is for a command line that cannot be used, here one without a scenario; 1 is for a
  // scenario that cannot be.
  EXPECT_EQ(testsupport::run_process(KAV_MODSIM_PATH, {}).exit_code, 2);
  const std::string fifo = (dir.path() / "fifo.json").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // /dev/zero never ends and a FIFO without a writer blocks whoever opens it for reading, so both
  // must be refused by their kind before any read. The big file is one byte over 1048576, and
  // 100000 open brackets go far past the 64 levels allowed.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  } cases[] = {
      {{"--scenario", dir.path().string()}, 1, dir.path().string() + ": is a directory"},
      {{"--scenario", "/dev/zero"}, 1, "/dev/zero: is a device, not a regular file"},
      {{"--scenario", fifo}, 1, fifo + ": is a FIFO, not a regular file"},
      {{"--scenario", dir.write("big.json", std::string((1 << 20) + 1, ' '))}, 1, "larger than 1048576 bytes"},
      {{"--scenario", dir.write("deep.json", std::string(100000, '['))},
       1,
       "deep.json:1: arrays and objects nest deeper than 64 levels"},
      {{"--scenario", scenario, "--base-port", "4e4"}, 2, "bad base port 4e4"},
  };
  for (const auto& c : cases) {
    // The ten seconds turn a program that hangs on its input into a failure of that case, not of
    // the whole run.
    const auto refused = testsupport::run_process(KAV_MODSIM_PATH, c.args, {0, std::chrono::seconds(10), {}, {}});
    EXPECT_FALSE(refused.timed_out) << c.args[1];
    EXPECT_EQ(refused.exit_code, c.exit_code) << refused.err;
    // Every row must give exactly one line, led by the program's name.
    EXPECT_EQ(refused.err.rfind("kav-modsim: ", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  }
}

}  // namespace
