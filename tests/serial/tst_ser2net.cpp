// The RFC 2217 client against ser2net, a server written by others, in front
// of one end of a pty pair: data both ways and the rate on the device.
#include <gtest/gtest.h>

#include "serial/native_port.h"
#include "serial/port_factory.h"
#include "serial_test_util.h"
#include "support/pty_pair.h"
#include "support/ser2net.h"

namespace {

using namespace std::chrono_literals;

std::string stty_speed(const std::string& device) {
  return testsupport::run_process("/bin/stty", {"-F", device, "speed"}).out;
}

TEST(Ser2net, ClientTalksToARealServer) {
  if (!testsupport::have_program("ser2net") || !testsupport::have_program("socat")) {
    GTEST_SKIP() << "ser2net or socat missing (scripts/setup-deps installs them)";
  }
  PtyPair pty;
  ASSERT_TRUE(pty.ready());
  testsupport::Ser2net ser2net(pty.device(pty.a()));
  ASSERT_TRUE(ser2net.ready());

  auto client = serial::open_port(ser2net.url(), 57600);
  EXPECT_EQ(stty_speed(pty.a()), "57600\n");
  client->set_baudrate(9600);
  EXPECT_EQ(stty_speed(pty.a()), "9600\n");

  serial::NativePort far(pty.b(), 9600);
  far.open();
  far.set_timeout(2000ms);
  client->set_timeout(2000ms);
  const std::string bytes = serialtest::all_bytes();
  client->write(bytes);
  EXPECT_EQ(far.read(bytes.size()), bytes);
  far.write("from the device\n");
  EXPECT_EQ(client->readline(), "from the device\n");
}

}  // namespace
