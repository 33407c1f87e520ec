#pragma once

#include <string>

#include "modsim/rig/modsim_program.h"
#include "support/temp_dir.h"

namespace clitest {

// kav-modsim serving a scenario text on free loopback ports; the URLs of its ports.
class ModsimFixture {
 public:
  ModsimFixture(const testsupport::TempDir& dir, const std::string& scenario)
      : modsim_({.program = KAV_MODSIM_PATH,
                 .scenario = dir.write("scenario.json", scenario),
                 .dir = dir.path(),
                 .log = {},
                 .pace = {},
                 .listen = {}}) {}

  std::string port1(int slot) const { return modsim_.url(slot, "port1"); }
  std::string port2(int slot) const { return modsim_.url(slot, "port2"); }

 private:
  modsimrig::ModsimProgram modsim_;
};

}  // namespace clitest
