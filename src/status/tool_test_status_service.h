#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "status/allow_list.h"

namespace status {

class PeerSocket;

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
    // A connection without a request for this long ends, and so does one
    // whose response has not been taken for this long.
    std::chrono::milliseconds idle_limit = std::chrono::seconds(1800);
    // Connections served at once. One more takes the place of the one that
    // has gone longest without a request, so that silent or stuck clients
    // cannot lock the line controller out.
    int max_connections = 64;
    // `service_allow`: the peers served (see AllowList::parse); empty: any.
    std::string allow;
  };

  // Listens on ip:port ("0" for a free port) and starts accepting. Throws
  // ServiceError when the address cannot be used or `allow` cannot be read.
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
  using Clock = std::chrono::steady_clock;

  // A connection's socket, thread and how long it has been quiet.
  struct Connection {
    std::unique_ptr<PeerSocket> socket;
    std::string peer;     // "('127.0.0.1', 40112)"
    std::string address;  // "127.0.0.1"
    std::thread thread;
    std::atomic<Clock::rep> last_request;  // the accept before the first request
    std::atomic<bool> replaced{false};     // closed to make room for a new connection
    std::atomic<bool> ended{false};
  };

  void accepted(std::intptr_t handle);
  // Closes the connection that has gone longest without a request when the
  // limit is reached; under connections_mutex_.
  void make_room();
  // Whether the peer may connect; prints a refused address once.
  bool allowed(const PeerSocket& socket);
  // The connection's requests until it ends (DataServer's handle).
  void serve(Connection& connection);
  void reap_ended();

  const Options options_;
  const AllowList allow_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex connections_mutex_;  // guards connections_
  std::list<std::unique_ptr<Connection>> connections_;
  std::set<std::string> refused_shown_;  // the accept thread's own: refused addresses already printed
};

}  // namespace status
