// The status service of a running station (window offscreen, the poll on):
// 8 clients on loopback send status_req for "all" in a loop for 10 s, each
// waiting for its answer before the next request. Prints the requests
// answered a second and the 99th percentile of the round trip.
#include <QApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "console/factory_test_ui_tool.h"
#include "support/station_workdir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kClients = 8;
constexpr auto kRun = 10s;

// One client's round trips in milliseconds; empty when it could not connect.
std::vector<double> client(std::uint16_t port, const std::atomic<bool>& stop) {
  std::vector<double> trips;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return trips;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const char request[] = R"({"cmd": "status_req", "dut": "all"})";
  char answer[1024];
  while (!stop) {
    const auto sent = Clock::now();
    if (send(fd, request, sizeof request - 1, 0) <= 0) break;
    if (recv(fd, answer, sizeof answer, 0) <= 0) break;
    trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
  }
  close(fd);
  return trips;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testrig::StationWorkdir workdir("KAV200-L7A");
  workdir.status_service(true);
  workdir.write();
  console::FactoryToolUI window(workdir.path());
  window.show();
  const std::uint16_t port = window.status_service()->port();

  std::atomic<bool> stop{false};
  std::mutex mutex;  // guards trips
  std::vector<double> trips;
  std::vector<std::thread> clients;
  const auto begin = Clock::now();
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      std::vector<double> mine = client(port, stop);
      std::lock_guard<std::mutex> lock(mutex);
      trips.insert(trips.end(), mine.begin(), mine.end());
    });
  }
  QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(kRun), [&] {
    stop = true;
    for (auto& c : clients) c.join();
    app.quit();
  });
  app.exec();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::sort(trips.begin(), trips.end());
  const double p99 = trips.empty() ? 0 : trips[trips.size() * 99 / 100];
  std::printf("round trips: %zu in %.1f s, median %.3f ms, max %.1f ms\n", trips.size(), seconds,
              trips.empty() ? 0.0 : trips[trips.size() / 2], trips.empty() ? 0.0 : trips.back());
  std::printf("status service: %.0f req/s, p99 %.1f ms\n", static_cast<double>(trips.size()) / seconds, p99);
  return trips.empty() ? 1 : 0;
}
