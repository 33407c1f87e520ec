#pragma once

#include <memory>
#include <string>

#include "modsim/rig/child_process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace testsupport {

// ser2net serving one serial device as an RFC 2217 port on loopback; ready
// to take a client once constructed.
class Ser2net {
 public:
  explicit Ser2net(const std::string& device);
  bool ready() const { return ready_; }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<modsimrig::ChildProcess> process_;
  bool ready_ = false;
};

}  // namespace testsupport
