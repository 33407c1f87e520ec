#pragma once

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace clitest {

// kav-modsim serving a scenario on free loopback ports; the URLs of PORT1.
class ModsimFixture {
 public:
  ModsimFixture(const testsupport::TempDir& dir, const std::string& scenario)
      : scenario_(dir.write("scenario.json", scenario)),
        ports_file_((dir.path() / "ports.json").string()),
        modsim_(KAV_MODSIM_PATH, {"--scenario", scenario_, "--base-port", "0", "--ports-file", ports_file_}) {}

  std::string port1(int slot) { return port(slot, "port1"); }
  std::string port2(int slot) { return port(slot, "port2"); }

  // The URL of a slot's port ("port1" or "port2") once the emulator listens.
  std::string port(int slot, const std::string& which) {
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(ports_file_);
      const auto ports = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
      if (ports.is_array()) {
        for (const auto& port : ports) {
          if (port["slot"] == slot && port["port"] == which) return port["url"];
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

 private:
  std::string scenario_;
  std::string ports_file_;
  testsupport::ChildProcess modsim_;
};

}  // namespace clitest
