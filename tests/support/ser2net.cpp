/*
 * Offers a serial device on a free loopback TCP port by running ser2net with a configuration
 * written to a scratch directory. The constructor then probes the port until a connection succeeds
 * or five seconds pass; running out of time does not throw but leaves ready_ false.
 */
#include "support/ser2net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/loopback_port.h"

namespace testsupport {

namespace {

bool accepts_connections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback_address(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

Ser2net::Ser2net(const std::string& device) : port_(free_loopback_port()) {
  const std::string config = dir_.write("ser2net.yaml", "connection: &kav\n  accepter: telnet(rfc2217),tcp,127.0.0.1," +
                                                            std::to_string(port_) + "\n  connector: serialdev," +
                                                            device + ",115200n81,local\n");
  process_ = std::make_unique<modsimrig::ChildProcess>("ser2net", std::vector<std::string>{"-n", "-d", "-c", config});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The probe comes before the clock check, so it runs at least once and ready_ keeps the last
  // result.
  while (!(ready_ = accepts_connections(port_)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // let ser2net finish with the probing connection before a client comes
  if (ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace testsupport
