#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip/kav_gpio_test.h"

namespace chip {

// The arguments of the KAV100 image's "gpio_test" command and the levels the
// read must show, each as "0x" text with pin n at bit n.
struct Kav100GpioArgs {
  std::string mask;        // pins in use
  std::string levels;      // output levels
  std::string directions;  // 1 = output
  std::string target;      // expected read levels
};

// GPIO tester of the KAV100 image: drives all outputs, reads every pin as one
// number, twice with opposite levels.
class KAV100GPIO : public GpioTester {
 public:
  explicit KAV100GPIO(GpioContext& obj) : obj(obj) {}

  int gpio_test() override;

  // The step 1 arguments; nothing when the pair list cannot be used.
  std::optional<Kav100GpioArgs> testflow2cmd();
  // The levels of step 2: every pin's level inverted.
  std::string invert_levels(const std::string& levels) const;
  // One step (1 or 2): set the pins, read them back, judge.
  bool gpio_cmd_process(const Kav100GpioArgs& args, int step);
  // The step table in the report.
  void input_output_pin_log(const Kav100GpioArgs& args, std::uint64_t read_value, int step);

  GpioContext& obj;
  int GPIO_ALL_NUM = 17;

 private:
  std::vector<GpioPair> pairs_;
};

}  // namespace chip
