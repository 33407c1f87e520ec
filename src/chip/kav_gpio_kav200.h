#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip/kav_gpio_test.h"
#include "common/numbers.h"

namespace chip {

struct FamilyDef;

// GPIO tester of the KAV200 images: two bits a pin, 16 pins a 32-bit word;
// the image reads the inputs and answers with their codes. The families
// differ only in the name and word count of their registry rows.
class KAV200GPIO : public GpioTester {
 public:
  KAV200GPIO(GpioContext& obj, const FamilyDef& row);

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

 private:
  // What one step's answer came to, before the image has left the GPIO mode.
  enum class StepOutcome { nothing, mismatch, pass };

  int pins() const { return 16 * cmd_len; }
  void send_step_command(serial::SerialPort& ser, const std::vector<std::string>& command_words,
                         const std::vector<std::string>& target_words, const std::string& n);
  // The first line of the answer that holds the result; the whole answer is read.
  std::optional<std::string> read_result_line(serial::SerialPort& ser);
  StepOutcome judge_result_line(const std::string& result_line, const std::vector<std::string>& target_words, int step,
                                const std::string& n);
  // False when the image did not say it left the GPIO mode.
  bool leave_gpio_mode(serial::SerialPort& ser, const std::string& n);
  int step_verdict(StepOutcome outcome, const std::string& n);

  std::vector<int> in_pins_;     // per group: gpio_in as a number
  std::vector<bool> gpio_high_;  // per group: output high in step 1
};

}  // namespace chip
