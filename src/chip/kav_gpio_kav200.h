#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chip/kav_gpio_test.h"
#include "common/numbers.h"

namespace chip {

// GPIO tester of the KAV200 images: two bits a pin, 16 pins a 32-bit word;
// the image reads the inputs and answers with their codes.
class KAV200GPIO : public GpioTester {
 public:
  explicit KAV200GPIO(GpioContext& obj) : KAV200GPIO(obj, "KAV200", 3) {}

  int gpio_test() override;

  // The commands of both steps: `cmd_len` command words, then `cmd_len`
  // target words; also kept in `gpio_cmd`. Throws GpioFormatError.
  std::array<std::vector<std::string>, 2> analysis_gpio_hex_val();
  // One step (0 or 1): 0 pass, 1 nothing captured, -1 mismatch or the image
  // stayed in the GPIO mode.
  int general_test_gpio(int step);
  // Mode 0: the pins whose two bits in `bits` (highest pin first) hold a 1,
  // as marks indexed by pin. Mode 1: `bits` are marks, pin 0 first; sends the
  // pair of every marked pin and throws std::runtime_error at a marked pin
  // that is no group's input. Gives the marks in both modes.
  std::vector<int> kav200_fail_GPIO(const std::string& bits, int mode);
  // The step table (step 0 or 1) in the report.
  void input_output_pin_32_log(const std::vector<std::string>& result_words, int step);
  // The words, last one first, as 32 binary digits each; throws
  // std::invalid_argument for a word that is not hexadecimal.
  std::string get_bin_gpio(const std::vector<std::string>& hex_words) const;
  static std::string format_gpio_val(std::uint64_t value) { return common::hex_text(value); }

  GpioContext& obj;
  const std::string CHIP_DISC;
  const int cmd_len;
  std::vector<std::vector<std::string>> gpio_cmd;  // per step: command words, target words
  std::vector<std::string> gpio_in;
  std::vector<std::string> gpio_out;
  std::string target_gpio;  // of the last mismatch; empty when the step had none
  std::string result_gpio;

 protected:
  KAV200GPIO(GpioContext& obj, std::string chip_disc, int words)
      : obj(obj), CHIP_DISC(std::move(chip_disc)), cmd_len(words) {}

 private:
  int pins() const { return 16 * cmd_len; }

  std::vector<int> in_pins_;     // per group: gpio_in as a number
  std::vector<bool> gpio_high_;  // per group: output high in step 1
};

// The KAV200 family members differ only in their name and pin count.
class KAV200M1GPIO : public KAV200GPIO {
 public:
  explicit KAV200M1GPIO(GpioContext& obj) : KAV200GPIO(obj, "KAV200M1", 3) {}
};

class KAV200L7GPIO : public KAV200GPIO {
 public:
  explicit KAV200L7GPIO(GpioContext& obj) : KAV200GPIO(obj, "KAV200L7", 2) {}
};

class KAV200L5GPIO : public KAV200GPIO {
 public:
  explicit KAV200L5GPIO(GpioContext& obj) : KAV200GPIO(obj, "KAV200L5", 2) {}
};

class KAV200M4GPIO : public KAV200GPIO {
 public:
  explicit KAV200M4GPIO(GpioContext& obj) : KAV200GPIO(obj, "KAV200M4", 4) {}
};

class KAV200L8GPIO : public KAV200GPIO {
 public:
  explicit KAV200L8GPIO(GpioContext& obj) : KAV200GPIO(obj, "KAV200L8", 2) {}
};

class KAV200T9GPIO : public KAV200GPIO {
 public:
  explicit KAV200T9GPIO(GpioContext& obj) : KAV200GPIO(obj, "KAV200T9", 2) {}
};

}  // namespace chip
