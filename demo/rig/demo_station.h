#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "modsim/rig/child_process.h"
#include "modsim/rig/modsim_program.h"

namespace demo {

// The demo station: kav-modsim serving a scenario on free loopback ports, a
// working directory written by kav-demo-workdir for those ports, and
// kav-station in it with its status service on a free loopback port.
// Everything it started is stopped when it goes.
class DemoStation {
 public:
  struct Options {
    std::filesystem::path dir;  // scratch directory; the station's working directory is dir/station
    std::string scenario;       // kav-modsim scenario file
    std::string part;           // empty: the demo configuration's
    bool auto_start = true;
    bool pace = true;      // kav-modsim moves bytes at the line rate
    std::string platform;  // Qt platform of the station ("offscreen"); empty: the environment's
    // changes to the working directory before the station starts
    std::function<void(const std::filesystem::path& workdir)> prepare;
  };

  explicit DemoStation(Options options);
  ~DemoStation();
  DemoStation(const DemoStation&) = delete;
  DemoStation& operator=(const DemoStation&) = delete;

  // Starts the emulator, writes the working directory, starts the station
  // and waits until its status service listens; throws std::runtime_error
  // naming what did not come up.
  void start();
  void stop();

  std::uint16_t status_port() const { return status_port_; }
  std::filesystem::path workdir() const { return options_.dir / "station"; }
  std::filesystem::path modsim_log() const { return options_.dir / "modsim.log"; }
  // What the station wrote to standard output and standard error.
  std::filesystem::path station_output() const { return options_.dir / "station.out"; }
  // Whether the station still runs.
  bool station_running() const;
  pid_t station_pid() const;
  // Waits until the station ends by itself (its window closed).
  void wait_for_station();

 private:
  void start_modsim();
  void write_workdir();
  void start_station();

  Options options_;
  std::unique_ptr<modsimrig::ModsimProgram> modsim_;
  std::unique_ptr<modsimrig::ChildProcess> station_;
  std::uint16_t status_port_ = 0;
};

}  // namespace demo
