#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "modsim/rig/child_process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

// Two linked pseudo-terminals made by socat: what one end writes the other
// reads, as over a null-modem cable. A pty has no DTR/RTS lines.
class PtyPair {
 public:
  PtyPair() : socat_("socat", {"pty,raw,echo=0,link=" + a(), "pty,raw,echo=0,link=" + b()}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(std::filesystem::exists(a()) && std::filesystem::exists(b())) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool ready() const { return std::filesystem::exists(a()) && std::filesystem::exists(b()); }
  std::string a() const { return (dir_.path() / "a").string(); }
  std::string b() const { return (dir_.path() / "b").string(); }
  // The /dev/pts/N device behind an end.
  std::string device(const std::string& link) const { return std::filesystem::read_symlink(link).string(); }

 private:
  testsupport::TempDir dir_;
  modsimrig::ChildProcess socat_;
};
