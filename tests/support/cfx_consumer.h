#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

// An independent AMQP 1.0 consumer (python3-qpid-proton, a child process)
// that takes every message from a RabbitMQ queue, accepts it, and hands it
// over as one JSON object: subject, content_type, durable, properties, body
// (the data section parsed as JSON) and body_section ("data" when it came as
// one data section). It reconnects by itself across broker restarts.
class CfxConsumer {
 public:
  // Empty when Debian's python3 with proton is there, else why not.
  static std::string missing();

  explicit CfxConsumer(const std::string& url, const std::string& address = "/amq/queue/cfx");
  ~CfxConsumer();
  CfxConsumer(const CfxConsumer&) = delete;
  CfxConsumer& operator=(const CfxConsumer&) = delete;

  // Everything received so far once there are at least `count` messages, or
  // what there is when `timeout` passes first.
  std::vector<nlohmann::json> wait_for(std::size_t count, std::chrono::milliseconds timeout);
  std::vector<nlohmann::json> received() const;

 private:
  void read_lines(int fd);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;  // guards messages_
  std::condition_variable arrived_;
  std::vector<nlohmann::json> messages_;
};

}  // namespace testsupport
