// The RFC 2217 client against ser2net, a server written by others, in front
// of one end of a pty pair: data both ways and the rate on the device.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "pty_pair.h"
#include "serial/native_port.h"
#include "serial/port_factory.h"
#include "serial_test_util.h"
#include "support/run_process.h"

namespace {

using namespace std::chrono_literals;

// Leaves the choice of port to the kernel: the zeroed address asks for port 0, and getsockname()
// reads back the number that bind() assigned. The socket is closed before the return, because
// ser2net has to bind the same number itself. Nothing holds the port from then on, so use it soon.
int free_tcp_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// The newline that stty prints is kept, so callers compare with "57600\n" and not "57600".
std::string stty_speed(const std::string& device) {
  const auto result = testsupport::run_process("/bin/stty", {"-F", device, "speed"});
  return result.out;
}

TEST(Ser2net, ClientTalksToARealServer) {
  if (!testsupport::have_program("ser2net") || !testsupport::have_program("socat")) {
    GTEST_SKIP() << "ser2net or socat missing (scripts/setup-deps installs them)";
  }
  PtyPair pty;
  ASSERT_TRUE(pty.ready());
  testsupport::TempDir dir;
  const int port = free_tcp_port();
  // The connector starts the device at 115200, a rate the client never asks for, so the speeds
  // read below can only have come through RFC 2217.
  const std::string config =
      dir.write("ser2net.yaml", "connection: &kav\n  accepter: telnet(rfc2217),tcp,127.0.0.1," + std::to_string(port) +
                                    "\n  connector: serialdev," + pty.device(pty.a()) + ",115200n81,local\n");
  testsupport::ChildProcess ser2net("ser2net", {"-n", "-d", "-c", config});
  const std::string url = "rfc2217://127.0.0.1:" + std::to_string(port);
  std::unique_ptr<serial::SerialPort> client;
  // The child process needs a moment before it listens. Fifty tries with 100 ms between them allow
  // about 5 s before the test gives up.
  for (int attempt = 0; attempt < 50 && !client; ++attempt) {
    try {
      client = serial::open_port(url, 57600);
    } catch (const serial::SerialError&) {
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_TRUE(client) << "ser2net did not come up";
  EXPECT_EQ(stty_speed(pty.a()), "57600\n");
  client->set_baudrate(9600);
  EXPECT_EQ(stty_speed(pty.a()), "9600\n");

  serial::NativePort far(pty.b(), 9600);
  far.open();
  far.set_timeout(2000ms);
  client->set_timeout(2000ms);
  // The block includes 255, which telnet has to double on the TCP side and undo before the device
  // sees it.
  const std::string bytes = serialtest::all_bytes();
  client->write(bytes);
  EXPECT_EQ(far.read(bytes.size()), bytes);
  far.write("from the device\n");
  EXPECT_EQ(client->readline(), "from the device\n");
}

}  // namespace
