// kav-modsim as a program, driven over RFC 2217 by kav-cli probe.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "serial/port_factory.h"
#include "serial/serial_opt.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

testsupport::ProcessResult probe(const std::vector<std::string>& args) {
  std::vector<std::string> all{"probe"};
  all.insert(all.end(), args.begin(), args.end());
  return testsupport::run_process(KAV_CLI_PATH, all);
}

// kav-modsim serving the four-slot demo on free ports, logging to a file.
struct ModsimServing : testing::Test {
  testsupport::TempDir dir;
  const std::string ports_file = (dir.path() / "ports.json").string();
  const std::string log_file = (dir.path() / "modsim.log").string();
  testsupport::ChildProcess modsim{KAV_MODSIM_PATH,
                                   {"--scenario", KAV_SOURCE_DIR "/demo/modsim/four-slots.json", "--base-port", "0",
                                    "--ports-file", ports_file, "--log", log_file}};

  // The ports file, once kav-modsim has written it.
  nlohmann::json served_ports() {
    nlohmann::json ports;
    for (int i = 0; i < 100 && ports.empty(); ++i) {
      std::ifstream in(ports_file);
      if (in) ports = nlohmann::json::parse(in, nullptr, false);
      if (ports.is_discarded()) ports = nlohmann::json();
      if (ports.empty()) std::this_thread::sleep_for(50ms);
    }
    return ports;
  }
};

TEST_F(ModsimServing, ServesTheScenarioOverRfc2217) {
  const nlohmann::json ports = served_ports();
  ASSERT_EQ(ports.size(), 8u);
  EXPECT_EQ(ports[2]["slot"], 2);
  EXPECT_EQ(ports[2]["port"], "port1");
  const std::string port1 = ports[2]["url"];
  const std::string port2 = ports[3]["url"];

  // a download reset: EN low, then released with IO0 low; the banner follows
  EXPECT_EQ(probe({port1, "--dtr", "off", "--rts", "on", "--for", "0"}).exit_code, 0);
  auto banner = probe({port1, "--dtr", "on", "--rts", "off", "--for", "0.5"});
  EXPECT_EQ(banner.exit_code, 0) << banner.err;
  EXPECT_NE(banner.out.find("waiting for download"), std::string::npos) << banner.out;

  // a run reset: the firmware's version string on PORT2
  EXPECT_EQ(probe({port1, "--dtr", "off", "--rts", "on", "--for", "0"}).exit_code, 0);
  auto console = std::async(std::launch::async, [&] { return probe({port2, "--for", "1.5"}); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(probe({port1, "--rts", "off", "--for", "0"}).exit_code, 0);
  const auto heard = console.get();
  EXPECT_NE(heard.out.find("firmware version: ver_1.0.0"), std::string::npos) << heard.out;

  EXPECT_EQ(modsim.stop(), 0);  // SIGTERM ends it cleanly
  std::ifstream log(log_file);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("slot 2: boot rom"), std::string::npos);
  EXPECT_NE(text.find("slot 2: boot firmware"), std::string::npos);
  EXPECT_NE(text.find("stopping on SIGTERM"), std::string::npos);
}

// The station closes and reopens its port at every synchronisation: a
// client coming right after the previous one left must be served.
TEST_F(ModsimServing, ServesAClientRightAfterThePreviousOneClosed) {
  const nlohmann::json ports = served_ports();
  ASSERT_EQ(ports.size(), 8u);
  const std::string port1 = ports[0]["url"];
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
        if (line.empty()) break;
        heard += line;
      }
      EXPECT_NE(heard.find("waiting for download"), std::string::npos) << "round " << round << ": " << heard;
    }
    port->close();
  }
  std::ifstream log(log_file);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("port in use"), std::string::npos) << text;
}

TEST(ModsimProgram, BadScenarioIsAClearError) {
  testsupport::TempDir dir;
  const std::string scenario = dir.write("bad.json", R"({"slots": [{"slot": 1, "modules": [{"family": "KAV9"}]}]})");
  const auto result = testsupport::run_process(KAV_MODSIM_PATH, {"--scenario", scenario});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("unknown chip family KAV9"), std::string::npos) << result.err;
  EXPECT_EQ(testsupport::run_process(KAV_MODSIM_PATH, {}).exit_code, 2);
}

}  // namespace
