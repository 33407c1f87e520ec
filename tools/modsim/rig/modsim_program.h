#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "modsim/rig/child_process.h"

namespace modsimrig {

// One port kav-modsim serves, as its ports file names it.
struct ServedPort {
  int slot = 0;
  std::string port;  // "port1" or "port2"
  std::string url;   // rfc2217://HOST:PORT
};

// How kav-modsim is started.
struct ModsimOptions {
  std::string program;        // the kav-modsim to run
  std::string scenario;       // its scenario file
  std::filesystem::path dir;  // its ports file and standard output go here
  std::string log;            // --log; empty: to its standard output
  std::optional<bool> pace;   // --pace or --no-pace; none: the program's default
  std::string listen;         // --listen; empty: the program's default
};

// kav-modsim as a program, serving its scenario on free ports: started,
// waited for until its ports file is there, stopped at scope end. The one
// way tests, benchmarks and the demo run the emulator as a program.
class ModsimProgram {
 public:
  // How long it may take to listen: a loaded machine or a sanitizer build
  // is slow to start it.
  static constexpr std::chrono::seconds kStartLimit{20};

  // Starts it and reads its ports file; throws std::runtime_error with the
  // end of its output when it does not listen within kStartLimit.
  explicit ModsimProgram(const ModsimOptions& options);

  const std::vector<ServedPort>& ports() const { return ports_; }
  // The URL of a slot's "port1" or "port2"; empty when it is not served.
  std::string url(int slot, const std::string& port) const;
  std::filesystem::path ports_file() const { return dir_ / "ports.json"; }
  std::filesystem::path output_file() const { return dir_ / "modsim.out"; }
  pid_t pid() const { return process_.pid(); }
  bool running() const { return process_.running(); }
  // SIGTERM, then SIGKILL after `grace`: the exit code, or -1.
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000)) { return process_.stop(grace); }

 private:
  // Removes a ports file of an earlier run; the arguments of this one.
  static std::vector<std::string> prepare(const ModsimOptions& options);
  // The ports file once it is there; none when the program ended or the
  // time ran out first.
  std::optional<std::vector<ServedPort>> wait_for_ports() const;

  std::filesystem::path dir_;
  ChildProcess process_;
  std::vector<ServedPort> ports_;
};

// The served ports of a ports file's text; throws std::runtime_error when
// it is no list of {slot, port, url}.
std::vector<ServedPort> parse_ports(const std::string& text);

}  // namespace modsimrig
