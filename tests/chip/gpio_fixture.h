#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chip/kav_gpio_test.h"
#include "gpio_example.h"
#include "serial/pipe_port.h"
#include "support/emulated_fixtures.h"
#include "support/scripted_device.h"

// A GPIO tester run against a module whose RAM test image runs.
class GpioImageTest : public testrig::ImageRunningTest {
 protected:
  // The module of `family` with the pins of `pairs` wired together.
  static modsim::ModuleSpec wired(const std::string& family,
                                  std::vector<std::pair<int, int>> pairs = {{5, 12}, {13, 4}}) {
    modsim::ModuleSpec spec = module_for(family);
    spec.wiring.pairs = std::move(pairs);
    return spec;
  }
  void start(const modsim::ModuleSpec& spec) {
    plug(spec);
    ASSERT_TRUE(sync());
    load_image(spec.family, spec.command_baud());
  }
  int run(const std::string& pairs) {
    chip::GpioContext context{log, &port(), pairs};
    return chip::general_gpio_test(line().family(), context);
  }
};

// The station's line to a RAM test image played by a script.
struct ScriptedImageLine {
  explicit ScriptedImageLine(std::vector<std::pair<std::string, std::string>> answers)
      : device(wire, testsupport::ScriptedDevice::answer_lines(std::move(answers))) {
    port.open();
    port.set_timeout(std::chrono::milliseconds(300));
  }
  std::shared_ptr<serial::PipeWire> wire = std::make_shared<serial::PipeWire>();
  serial::PipePort port{wire, 115200};
  testsupport::ScriptedDevice device;
};
