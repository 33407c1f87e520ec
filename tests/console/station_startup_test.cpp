// kav-station as a program: what stops its start-up, and the exit status.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include <filesystem>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "support/run_process.h"
#include "support/station_workdir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One way of breaking the working directory and what the program must name.
struct BrokenStart {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  std::string name;
  // Must occur in the dutConfig that StationWorkdir writes; only its first occurrence is replaced.
  std::string from;  // text of dutConfig replaced ...
  std::string to;    // ... by this; empty `from`: the workbook goes
  // Each of these must appear somewhere in the program's error output.
  std::vector<std::string> named;
};

class StationStartup : public testing::TestWithParam<BrokenStart> {};

// Each case starts from a complete working directory and breaks one thing in it, so the failure
// can be put down to that change.
TEST_P(StationStartup, StopsWithANonZeroStatusAndOneMessageNamingWhatIsMissing) {
  const BrokenStart& c = GetParam();
  testrig::StationWorkdir workdir("KAV200-L7A");
  workdir.write();
  const fs::path dut = workdir.path() / "config" / "dutConfig";
  if (c.from.empty()) {
    fs::remove(workdir.path() / "config" / "Threshold.xlsx");
  } else {
    std::string text = workdir.read("config/dutConfig");
    // A case whose text is not in the file would break nothing, and replace() would throw on npos.
    ASSERT_NE(text.find(c.from), std::string::npos);
    common::write_file(dut.string(), text.replace(text.find(c.from), c.from.size(), c.to));
  }
  testsupport::RunLimits limits;
  // A program that starts after all would keep running; the limit turns that into a reported
  // timeout instead of a hanging test.
  limits.time = 60s;
  limits.working_directory = workdir.path().string();
  const auto result = testsupport::run_process(KAV_STATION_PATH, {"-platform", "offscreen"}, limits);
  EXPECT_FALSE(result.timed_out) << "the window must never be shown";
  EXPECT_EQ(result.exit_code, 1);
  ASSERT_NE(result.err.find("kav-station: cannot start: "), std::string::npos) << result.err;
  for (const std::string& part : c.named) EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
}

// NoServiceSection renames the header and leaves the keys in place, now under [other], so it shows
// that a key in the wrong section does not count. The cases that replace a line with nothing
// remove just that key.
INSTANTIATE_TEST_SUITE_P(
    Cases, StationStartup,
    testing::Values(
        BrokenStart{"NoServiceSection", "[test_status_service]", "[other]",
                    {"service_enable", "[test_status_service]", "config/dutConfig", ".sys_settings.conf"}},
        BrokenStart{"NoServiceEnable", "service_enable = 0", "", {"service_enable"}},
        BrokenStart{"NoServiceIp", "service_ip = 127.0.0.1", "", {"service_ip"}},
        BrokenStart{"NoServicePort", "service_port = 7100", "", {"service_port"}},
        BrokenStart{"ServiceEnableNotANumber", "service_enable = 0", "service_enable = on", {"service_enable", "on"}},
        BrokenStart{"NoFacSid", "fac_sid = F01", "", {"fac_sid", "[common_conf]"}},
        BrokenStart{"NoWorkbook", "", "", {"Threshold.xlsx"}}),
    [](const testing::TestParamInfo<BrokenStart>& info) { return info.param.name; });

TEST(StationStartupService, AnAddressInUseStopsTheStart) {
  // Port 0 lets the system pick a free port. The server stays in scope until the end of the test,
  // so the port is still taken while the program tries to listen on it.
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress("127.0.0.1"), 0));
  const std::string port = std::to_string(taken.serverPort());
  testrig::StationWorkdir workdir("KAV200-L7A");
  workdir.status_service(true, port);
  workdir.write();
  testsupport::RunLimits limits;
  limits.time = 60s;
  limits.working_directory = workdir.path().string();
  const auto result = testsupport::run_process(KAV_STATION_PATH, {"-platform", "offscreen"}, limits);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 1);
  // The message must carry the address and the very port taken above, which ties the failure to
  // the listening socket and not to some other start-up error.
  EXPECT_NE(result.err.find("kav-station: cannot start: status service: cannot listen on 127.0.0.1:" + port),
            std::string::npos)
      << result.err;
}

}  // namespace
