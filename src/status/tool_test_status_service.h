#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace status {

// The status service cannot listen on its configured address.
class ServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The remote status service: a TCP server whose accept loop runs on a
// thread of its own and which serves every connection on a thread of its
// own (DataServer), taking each receive of at most 1024 bytes as one JSON
// request. It touches only the status store.
class tool_test_status_service {
 public:
  struct Options {
    // A connection without a request for this long ends.
    std::chrono::milliseconds idle_limit = std::chrono::seconds(1800);
    // Connections served at once; one more is closed at once, so that a
    // flood of connections cannot take the station's threads.
    int max_connections = 64;
  };

  // Listens on ip:port ("0" for a free port) and starts accepting. Throws
  // ServiceError when the address cannot be used.
  tool_test_status_service(const std::string& ip, const std::string& port, Options options);
  tool_test_status_service(const std::string& ip, const std::string& port)
      : tool_test_status_service(ip, port, Options{}) {}
  // Stops accepting, ends every connection and waits for their threads.
  ~tool_test_status_service();
  tool_test_status_service(const tool_test_status_service&) = delete;
  tool_test_status_service& operator=(const tool_test_status_service&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections being served now.
  int connections() const { return active_; }

 private:
  // A connection's thread and whether it has ended.
  struct Connection {
    std::thread thread;
    std::atomic<bool> ended{false};
  };

  void accept_loop(const std::string& ip, std::uint16_t port);
  void accepted(std::intptr_t handle);
  // The connection's requests until it ends (DataServer's handle).
  void serve(std::intptr_t handle);
  void reap_ended();

  const Options options_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex connections_mutex_;  // guards connections_
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace status
