// The status service of a running station (window offscreen, the poll on).
//
// bench_status: 8 clients on loopback send status_req for "all" in a loop
// for 10 s, each waiting for its answer before the next request. Prints the
// requests answered a second and the 99th percentile of the round trip.
//
// bench_status attack: the same controller, alone, while another process
// holds 1,000 connections open (each one the service closes is opened
// again) and 8 clients flood requests back to back without reading an
// answer. Prints the controller's rate, p99 and how often it had to connect
// again, and the station's resident memory before and at its peak.
#include <QApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/factory_test_ui_tool.h"
#include "support/station_workdir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kClients = 8;
constexpr auto kRun = 10s;
constexpr int kHeld = 1000;
constexpr int kFlooders = 8;
const char kRequest[] = R"({"cmd": "status_req", "dut": "all"})";

// A connection to the service on loopback; -1 when it cannot be made.
int connect_to(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// One request and its answer; false when the connection is gone.
bool round_trip(int fd) {
  char answer[1024];
  if (send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) <= 0) return false;
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, 5000) <= 0) return false;
  return recv(fd, answer, sizeof answer, 0) > 0;
}

// What a controller saw: round trips in milliseconds, and how often it had
// to connect again because the service had closed its connection.
struct Trips {
  std::vector<double> ms;
  long reconnects = 0;
};

Trips controller(std::uint16_t port, const std::atomic<bool>& stop, bool reconnect) {
  Trips trips;
  int fd = connect_to(port);
  while (!stop && fd >= 0) {
    const auto sent = Clock::now();
    if (round_trip(fd)) {
      trips.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      continue;
    }
    close(fd);
    fd = -1;
    if (!reconnect) break;
    ++trips.reconnects;
    fd = connect_to(port);
  }
  if (fd >= 0) close(fd);
  return trips;
}

void print_trips(const char* who, std::vector<double> trips, double seconds) {
  std::sort(trips.begin(), trips.end());
  const double p99 = trips.empty() ? 0 : trips[trips.size() * 99 / 100];
  std::printf("round trips: %zu in %.1f s, median %.3f ms, max %.1f ms\n", trips.size(), seconds,
              trips.empty() ? 0.0 : trips[trips.size() / 2], trips.empty() ? 0.0 : trips.back());
  std::printf("%s: %.0f req/s, p99 %.1f ms\n", who, static_cast<double>(trips.size()) / seconds, p99);
}

// Connections held open without a word; each one the service closes is
// opened again at once. Gives the connections made.
long hold_connections(std::uint16_t port, const std::atomic<bool>& stop) {
  std::vector<pollfd> held;
  long made = 0;
  for (int i = 0; i < kHeld && !stop; ++i) {
    const int fd = connect_to(port);
    if (fd >= 0) held.push_back({fd, POLLIN, 0}), ++made;
  }
  char sink[256];
  while (!stop) {
    if (poll(held.data(), held.size(), 50) <= 0) continue;
    for (pollfd& one : held) {
      if (one.revents == 0) continue;
      if (recv(one.fd, sink, sizeof sink, MSG_DONTWAIT) > 0) continue;
      close(one.fd);
      one.fd = connect_to(port);
      one.revents = 0;
      ++made;
      if (one.fd < 0) one.fd = -1;
    }
  }
  for (const pollfd& one : held) {
    if (one.fd >= 0) close(one.fd);
  }
  return made;
}

// Requests back to back, each padded to one receive of the service, never
// an answer read; a connection the service ends is made again.
void flood(std::uint16_t port, const std::atomic<bool>& stop) {
  std::string burst;
  for (int i = 0; i < 64; ++i) {
    std::string one = kRequest;
    one.resize(1024, ' ');
    burst += one;
  }
  int fd = connect_to(port);
  while (!stop) {
    if (fd < 0) {
      std::this_thread::sleep_for(10ms);
      fd = connect_to(port);
      continue;
    }
    pollfd writable{fd, POLLOUT, 0};
    if (poll(&writable, 1, 50) <= 0) continue;
    if (send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
      close(fd);
      fd = connect_to(port);
    }
  }
  if (fd >= 0) close(fd);
}

// The attacking process: reads the port from `in`, attacks, writes its
// report to `out`.
void attack(int in, int out) {
  std::uint16_t port = 0;
  if (read(in, &port, sizeof port) != sizeof port) _exit(1);
  std::atomic<bool> stop{false};
  std::atomic<long> held_made{0};
  std::thread holder([&] { held_made = hold_connections(port, stop); });
  std::vector<std::thread> flooders;
  for (int i = 0; i < kFlooders; ++i) flooders.emplace_back([&] { flood(port, stop); });
  // the controller comes once the attack is under way
  std::this_thread::sleep_for(1s);
  Trips trips;
  const auto begin = Clock::now();
  std::thread line_controller([&] { trips = controller(port, stop, true); });
  std::this_thread::sleep_for(kRun);
  stop = true;
  line_controller.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  holder.join();
  for (auto& f : flooders) f.join();
  print_trips("controller under attack", trips.ms, seconds);
  std::printf("controller connected again %ld times; %ld connections held open or opened again\n", trips.reconnects,
              held_made.load());
  std::fflush(stdout);
  const char done = trips.ms.empty() ? 1 : 0;
  if (write(out, &done, 1) != 1) _exit(1);
}

long resident_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The polite run: kClients controllers at once in this process.
int polite(QApplication& app, std::uint16_t port) {
  std::atomic<bool> stop{false};
  std::mutex mutex;  // guards trips
  std::vector<double> trips;
  std::vector<std::thread> clients;
  const auto begin = Clock::now();
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      Trips mine = controller(port, stop, false);
      std::lock_guard<std::mutex> lock(mutex);
      trips.insert(trips.end(), mine.ms.begin(), mine.ms.end());
    });
  }
  QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(kRun), [&] {
    stop = true;
    for (auto& c : clients) c.join();
    app.quit();
  });
  app.exec();
  print_trips("status service", trips, std::chrono::duration<double>(Clock::now() - begin).count());
  return trips.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool attacking = argc > 1 && std::strcmp(argv[1], "attack") == 0;
  int to_attacker[2] = {-1, -1};
  int from_attacker[2] = {-1, -1};
  pid_t attacker = -1;
  if (attacking) {
    // a thousand connections need more descriptors than the usual 1024
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < kHeld + 100) std::printf("warning: only %lu descriptors\n", files.rlim_cur);
    // the attack runs in a process of its own, so the station's memory is the station's
    if (pipe(to_attacker) != 0 || pipe(from_attacker) != 0) return 1;
    attacker = fork();
    if (attacker == 0) {
      attack(to_attacker[0], from_attacker[1]);
      _exit(0);
    }
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testrig::StationWorkdir workdir("KAV200-L7A");
  workdir.status_service(true);
  workdir.write();
  console::FactoryToolUI window(workdir.path());
  window.show();
  const std::uint16_t port = window.status_service()->port();
  if (!attacking) return polite(app, port);

  const long before = resident_kib();
  long peak = before;
  if (write(to_attacker[1], &port, sizeof port) != sizeof port) return 1;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    peak = std::max(peak, resident_kib());
    pollfd done{from_attacker[0], POLLIN, 0};
    if (poll(&done, 1, 0) > 0) app.quit();
  });
  sampler.start(50);
  app.exec();
  char failed = 1;
  if (read(from_attacker[0], &failed, 1) != 1) failed = 1;
  waitpid(attacker, nullptr, 0);
  std::printf("station resident memory: %ld KiB before the attack, %ld KiB at its peak (+%.1f MiB)\n", before, peak,
              static_cast<double>(peak - before) / 1024.0);
  return failed;
}
