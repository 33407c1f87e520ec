#pragma once

#include <memory>
#include <string>

#include "modsim/rig/child_process.h"
#include "support/temp_dir.h"

namespace testsupport {

// A RabbitMQ node of the test's own, speaking AMQP 1.0 on a free loopback
// port, with its data in a scratch directory: a durable queue `cfx` bound to
// amq.topic for every key, and the user guest (password "guest", also
// reached by SASL ANONYMOUS). Stopped, with its epmd, at scope end.
class RabbitServer {
 public:
  // Empty when the programs are installed, else why not.
  static std::string missing();

  // Makes the scratch directory and starts the node; std::runtime_error
  // with the node's log when it cannot.
  RabbitServer();
  ~RabbitServer();
  RabbitServer(const RabbitServer&) = delete;
  RabbitServer& operator=(const RabbitServer&) = delete;

  // Again on the same ports and data, so durable messages queued before a
  // stop are there after the start.
  void start();
  void stop();
  bool running() const { return node_ != nullptr; }
  int port() const { return port_; }
  // "amqp://127.0.0.1:<port>": guest by SASL ANONYMOUS.
  std::string url() const { return "amqp://127.0.0.1:" + std::to_string(port_); }

 private:
  void write_configuration();

  TempDir dir_;
  int port_ = 0;
  int dist_port_ = 0;
  int epmd_port_ = 0;
  int ctl_port_ = 0;
  std::unique_ptr<modsimrig::ChildProcess> epmd_;
  std::unique_ptr<modsimrig::ChildProcess> node_;
};

}  // namespace testsupport
