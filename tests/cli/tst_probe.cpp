// kav-cli ports and probe against our RFC 2217 server and against ser2net.
#include <gtest/gtest.h>

#include <future>

#include "modsim/rfc2217_server.h"
#include "serial/native_port.h"
#include "support/pty_pair.h"
#include "support/run_process.h"
#include "support/scripted_device.h"
#include "support/ser2net.h"

namespace {

using namespace std::chrono_literals;
using serial::PipeWire;

testsupport::ProcessResult kav_cli(const std::vector<std::string>& args) {
  return testsupport::run_process(KAV_CLI_PATH, args);
}

// Answers "ping\r\n" with "pong\r\n" plus a 0xFF byte and notes the DTR/RTS
// changes in `changes` ("D" on, "d" off, "R", "r"); read it once it stopped.
testsupport::ScriptedDevice::Script ping_device(std::string& changes) {
  // The bytes may arrive in pieces, so they are gathered in received until the whole "ping\r\n" is
  // there, and then cleared so that one ping gets one answer. changes is held by reference and
  // must outlive the device.
  return [&changes, received = std::string()](const PipeWire::Event& event) mutable -> std::string {
    if (event.kind == PipeWire::Event::Kind::dtr) changes += event.level ? "D" : "d";
    if (event.kind == PipeWire::Event::Kind::rts) changes += event.level ? "R" : "r";
    received += event.data;
    if (received.find("ping\r\n") == std::string::npos) return "";
    received.clear();
    return "pong\r\n\xff";
  };
}

TEST(CliProbe, TalksToOurServer) {
  auto wire = std::make_shared<PipeWire>();
  // Port 0 lets the system choose a free port; server.url() passes the chosen one to the program.
  modsim::Rfc2217Server server(wire, "127.0.0.1", 0, [](const std::string&) {});
  server.start();
  std::string changes;
  testsupport::ScriptedDevice device(wire, ping_device(changes));
  // options before and after the port
  const auto result = kav_cli({"probe", "--baud", "921600", "--dtr", "off", server.url(), "--rts", "on", "--send",
                               "ping", "--crlf", "--for", "0.5"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Bytes that cannot be printed are shown as \x and two digits, and a line feed also ends the
  // output line. That puts the 0xFF after "\r\n" on a line of its own.
  EXPECT_EQ(result.out, "pong\\x0d\\x0a\n\\xff\n");
  EXPECT_EQ(wire->baudrate(), 921600);
  device.stop();
  // Read after stop(), as the script adds to changes while the device runs. "dR" is DTR off, then
  // RTS on, with no other change of either line.
  EXPECT_EQ(changes, "dR");
}

TEST(CliProbe, TalksToSer2net) {
  if (!testsupport::have_program("ser2net") || !testsupport::have_program("socat")) {
    GTEST_SKIP() << "ser2net or socat missing (scripts/setup-deps installs them)";
  }
  // ser2net opens one end of the pair as its serial port, and the test plays the device at the
  // other.
  PtyPair pty;
  ASSERT_TRUE(pty.ready());
  testsupport::Ser2net ser2net(pty.device(pty.a()));
  ASSERT_TRUE(ser2net.ready());
  serial::NativePort far(pty.b(), 115200);
  far.open();
  // Bounds the readline below, so a lost command makes the test fail instead of blocking it.
  far.set_timeout(3000ms);

  // The program listens for one second before it ends, so it runs beside this thread, which must
  // read the command and answer within that time.
  auto probe = std::async(std::launch::async, [&] {
    return kav_cli({"probe", ser2net.url(), "--send", "AT", "--crlf", "--for", "1"});
  });
  EXPECT_EQ(far.readline(), "AT\r\n");
  far.write("OK\r\n");
  const auto result = probe.get();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "OK\\x0d\\x0a\n");

  // a pty has no DTR: ser2net never answers the command, which is an error
  const auto dtr = kav_cli({"probe", ser2net.url(), "--dtr", "on", "--for", "0"});
  EXPECT_EQ(dtr.exit_code, 1);
  EXPECT_NE(dtr.err.find("no answer from the server to DTR on"), std::string::npos) << dtr.err;
}

TEST(CliProbe, ErrorsAndUsage) {
  const auto missing = kav_cli({"probe", "/dev/kav-no-such-port"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err.rfind("kav-cli: could not open port /dev/kav-no-such-port: ", 0), 0u) << missing.err;
  // The port is made up, and a port that cannot be opened gives 1, so the 2 shows that the
  // arguments are judged before the port is opened.
  EXPECT_EQ(kav_cli({"probe", "/dev/x", "--dtr", "maybe"}).exit_code, 2);
  EXPECT_EQ(kav_cli({"probe", "/dev/x", "--baud"}).exit_code, 2);
  EXPECT_EQ(kav_cli({"probe", "/dev/x", "--bogus", "1"}).exit_code, 2);
  // Listing the ports succeeds whatever the machine has, so the output is not looked at.
  EXPECT_EQ(kav_cli({"ports"}).exit_code, 0);
}

}  // namespace
