/*
 * Tests GPIO pairs on images that use two-bit pin codes, in two steps with opposite output levels.
 * analysis_gpio_hex_val turns the pair list into command and target words in gpio_cmd and must run
 * before general_test_gpio, which sends one step, compares the answer and takes the image out of
 * its GPIO mode. When the words differ, the step leaves both sides as binary text in target_gpio
 * and result_gpio. gpio_test combines these into failed pins, gathers them over both steps and
 * reports the pairs they belong to.
 */
#include "chip/kav_gpio_kav200.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "chip/families.h"
#include "common/console_print.h"
#include "common/numbers.h"
#include "common/text_util.h"

namespace chip {

namespace {

using std::chrono::milliseconds;

// Largest number of bytes asked for when reading the answer to the exit command.
constexpr std::size_t kReplyBytes = 128;
// Bounds of one read of the image's answer, far beyond its one result line.
constexpr std::size_t kLineBytes = 4096;
constexpr std::size_t kMaxLines = 1000;

const std::string kStars66(66, '*');
const std::string kStars135(135, '*');

// The list as the log has always shown it: ['a', 'b'].
std::string list_text(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const std::string& item : items) quoted.push_back("'" + item + "'");
  return "[" + common::join(quoted, ", ") + "]";
}

// Writes pin 0 first, the order mode 1 of kav200_fail_GPIO expects and the reverse of the text
// from get_bin_gpio.
std::string marks_text(const std::vector<int>& marks) {
  std::string text;
  for (int mark : marks) text += mark ? '1' : '0';
  return text;
}

}  // namespace

// The word count fixes the pin range for the object's lifetime: 2 words mean pins 0 to 31.
KAV200GPIO::KAV200GPIO(GpioContext& obj, const FamilyDef& row)
    : obj(obj), CHIP_DISC(row.gpio_name), cmd_len(row.gpio_words) {}

// Codes used: an input is commanded with 01, an output with 11 for high and 10 for low, and the
// target expects the driven level at the input as 11 or 10. With one word and a high pair from
// output 1 to input 0, step 1 sends 0xD and expects 0x3, and step 2 sends 0x9 and expects 0x2.
std::array<std::vector<std::string>, 2> KAV200GPIO::analysis_gpio_hex_val() {
  // Parsing comes before the lists are cleared, so a GpioFormatError leaves the former lists and
  // gpio_cmd as they were.
  const auto pairs = parse_gpio_pairs(obj.gpio_test_val, pins());
  gpio_in.clear();
  in_pins_.clear();
  gpio_out.clear();
  gpio_high_.clear();
  const auto size = static_cast<std::size_t>(pins());
  std::array<std::vector<std::uint32_t>, 2> command{std::vector<std::uint32_t>(size), std::vector<std::uint32_t>(size)};
  std::array<std::vector<std::uint32_t>, 2> target = command;
  for (const GpioPair& pair : pairs) {
    // The four lists are parallel: one index means the same pair in each of them.
    gpio_in.push_back(std::to_string(pair.in));
    in_pins_.push_back(pair.in);
    gpio_out.push_back(std::to_string(pair.out));
    gpio_high_.push_back(pair.high);
    const auto a = static_cast<std::size_t>(pair.in), b = static_cast<std::size_t>(pair.out);
    command[0][a] = command[1][a] = 0b01;
    command[0][b] = pair.high ? 0b11 : 0b10;
    command[1][b] = pair.high ? 0b10 : 0b11;
    // Only input pins get a target code. Outputs and unused pins stay 00, and the answer must show
    // 00 for them too, since whole words are compared.
    target[0][a] = pair.high ? 0b11 : 0b10;
    target[1][a] = pair.high ? 0b10 : 0b11;
  }
  std::array<std::vector<std::string>, 2> steps;
  for (int step = 0; step < 2; ++step) {
    // Command words go in before target words; general_test_gpio and the step table split the list
    // at cmd_len and rely on this order.
    for (const auto* codes : {&command[step], &target[step]}) {
      for (int w = 0; w < cmd_len; ++w) {
        std::uint64_t word = 0;
        // Pin 16 * w + i takes bits 2i and 2i + 1 of word w, so pin 17 lands in bits 2 and 3 of
        // word 1. The fields do not overlap, so adding works like a bitwise or.
        for (int i = 0; i < 16; ++i) word += std::uint64_t{(*codes)[static_cast<std::size_t>(16 * w + i)]} << (2 * i);
        steps[step].push_back(format_gpio_val(word));
      }
    }
  }
  gpio_cmd.assign(steps.begin(), steps.end());
  obj.log.l_print(common::LogType::log, "[" + list_text(steps[0]) + ", " + list_text(steps[1]) + "]");
  return steps;
}

// Runs one step in a fixed order: send, read, judge, leave the GPIO mode, report. Without an
// earlier analysis_gpio_hex_val the at() call throws std::out_of_range.
int KAV200GPIO::general_test_gpio(int step) {
  if (obj.ser == nullptr) throw std::logic_error("GPIO test without a download port");
  serial::SerialPort& ser = *obj.ser;
  const std::string n = std::to_string(step + 1);
  const std::vector<std::string>& words = gpio_cmd.at(static_cast<std::size_t>(step));
  const auto middle = words.begin() + cmd_len;
  const std::vector<std::string> command_words(words.begin(), middle);
  const std::vector<std::string> target_words(middle, words.end());
  // Cleared for each step, so gpio_test cannot take the mismatch of step 1 for one of step 2 when
  // the latter ends without comparable words.
  target_gpio.clear();
  result_gpio.clear();

  send_step_command(ser, command_words, target_words, n);
  const std::optional<std::string> result_line = read_result_line(ser);
  StepOutcome outcome = StepOutcome::nothing;
  if (result_line) {
    outcome = judge_result_line(*result_line, target_words, step, n);
  } else {
    // Lines without a result say as little as silence.
    obj.log.l_print(common::LogType::log, "general_test_gpio_" + CHIP_DISC + " test fail,read value is null");
  }
  // The image is told to leave the mode whatever the outcome was. If it does not confirm, the step
  // gives -1 even when the values matched.
  if (!leave_gpio_mode(ser, n)) return -1;
  return step_verdict(outcome, n);
}

// Only the command words go to the image; the target words are just logged, for comparison with
// the answer.
void KAV200GPIO::send_step_command(serial::SerialPort& ser, const std::vector<std::string>& command_words,
                                   const std::vector<std::string>& target_words, const std::string& n) {
  obj.log.l_print(common::LogType::log, kStars66 + "\r\nstart " + CHIP_DISC + " gpio test :step_" + n);
  const std::string cmd = "KAV_TEST_GPIO " + common::join(command_words, " ") + "\r";
  obj.log.l_print(common::LogType::param, "GPIO TEST CMD:" + cmd);
  obj.log.l_print(common::LogType::param, "KAV_TARGET_GPIO " + common::join(target_words, " "));

  std::this_thread::sleep_for(milliseconds(200));
  if (!ser.is_open()) ser.open();
  write_gpio_cmd_twice(ser, obj.log, cmd);
}

std::optional<std::string> KAV200GPIO::read_result_line(serial::SerialPort& ser) {
  // everything the image says is read before its result line is looked for
  std::vector<std::string> lines;
  // An empty string from readline ends the answer. The line limit stops the loop if the image
  // keeps sending without a pause.
  while (lines.size() < kMaxLines) {
    std::string line = ser.readline(kLineBytes);
    if (line.empty()) break;
    lines.push_back(std::move(line));
  }
  for (std::string& line : lines) {
    if (common::contains(line, "Input result")) return std::move(line);
  }
  return std::nullopt;
}

// Takes the words from the first "0x" onwards, split at commas: "Input result:0x3,0x0" gives 0x3
// and 0x0. A line without "0x" gives no words and counts as a mismatch, not as silence.
KAV200GPIO::StepOutcome KAV200GPIO::judge_result_line(const std::string& result_line,
                                                      const std::vector<std::string>& target_words, int step,
                                                      const std::string& n) {
  const std::size_t start = result_line.find("0x");
  std::vector<std::string> result_words;
  if (start != std::string::npos) {
    for (const std::string& word : common::split(std::string_view(result_line).substr(start), ',')) {
      result_words.push_back(common::strip(word));
    }
  }
  obj.log.l_print(common::LogType::result, common::format_text("gpio_result is:%s ", list_text(result_words).c_str()));
  // Too few words or one that is not hexadecimal makes the answer invalid. This return leaves
  // target_gpio and result_gpio empty, so no single pins are blamed for it.
  bool valid = result_words.size() >= static_cast<std::size_t>(cmd_len);
  for (std::size_t w = 0; valid && w < static_cast<std::size_t>(cmd_len); ++w) {
    valid = common::parse_hex(result_words[w]).has_value();
  }
  if (!valid) {
    obj.log.l_print(common::LogType::log, "the return value is not a valid gpio result");
    return StepOutcome::mismatch;
  }
  // Words beyond cmd_len are dropped, so the table and the comparison see exactly as many as the
  // target has.
  result_words.resize(static_cast<std::size_t>(cmd_len));
  input_output_pin_32_log(result_words, step);
  bool equal = true;
  for (std::size_t w = 0; w < result_words.size(); ++w) {
    // Compared as numbers, not as text, so 0x03 and 0x3 are equal.
    equal = equal && common::parse_hex(result_words[w]) == common::parse_hex(target_words[w]);
  }
  if (equal) {
    obj.log.l_print(common::LogType::log,
                    "general_test_gpio_" + CHIP_DISC + " step_" + n + " test ok\r\n " + kStars66 + "\r\n");
    obj.log.ui_print("GPIO TEST OK:step " + n);
    return StepOutcome::pass;
  }
  obj.log.l_print(common::LogType::log, "the return value is not equal the target value");
  // Kept for gpio_test, which derives the failed pins from the two texts after the step has
  // returned.
  target_gpio = get_bin_gpio(target_words);
  result_gpio = get_bin_gpio(result_words);
  obj.log.l_print(common::LogType::param, common::format_text("bin value of target gpio is %s", target_gpio.c_str()));
  obj.log.l_print(common::LogType::param, common::format_text("bin value of result gpio is %s", result_gpio.c_str()));
  return StepOutcome::mismatch;
}

// Gives false only for a reply without END, in either letter case. An exception is logged and the
// function still returns true, so the step's own outcome then decides.
bool KAV200GPIO::leave_gpio_mode(serial::SerialPort& ser, const std::string& n) {
  try {
    obj.log.l_print(common::LogType::log, "try exit gpio test mode");
    ser.write("cmdstop_gpio\r");
    obj.log.l_print(common::LogType::param, "cmdstop_gpio");
    std::this_thread::sleep_for(milliseconds(50));
    const std::string reply = ser.read(kReplyBytes);
    obj.log.l_print(common::LogType::result, reply);
    if (!common::contains(common::to_upper(reply), "END")) {
      obj.log.l_print(common::LogType::log, "GPIO END NOK:step " + n + "\r\n");
      obj.log.ui_print("GPIO END NOK:step " + n);
      return false;
    }
  } catch (const std::exception&) {
    obj.log.l_print(common::LogType::log, "exit gpio mode exception");
  }
  return true;
}

// Silence and mismatch look the same on the UI but return 1 and -1, because gpio_test looks for
// failed pins only after -1. A pass prints nothing here, as judge_result_line has already reported
// it.
int KAV200GPIO::step_verdict(StepOutcome outcome, const std::string& n) {
  switch (outcome) {
    case StepOutcome::nothing:
      obj.log.l_print(common::LogType::log, "general_test_gpio step_" + n + " test nok, no serial data catch\r\n");
      obj.log.ui_print("GPIO TEST NOK:step " + n);
      return 1;
    case StepOutcome::mismatch:
      obj.log.l_print(common::LogType::log, "general_test_gpio step_" + n + " test nok\r\n");
      obj.log.ui_print("GPIO TEST NOK:step " + n);
      return -1;
    case StepOutcome::pass:
      break;
  }
  return 0;
}

// The two modes read `bits` in opposite directions: two characters per pin from the highest pin
// down in mode 0, one character per pin from pin 0 up in any other mode.
std::vector<int> KAV200GPIO::kav200_fail_GPIO(const std::string& bits, int mode) {
  std::vector<int> marks(static_cast<std::size_t>(pins()), 0);
  if (mode == 0) {
    for (std::size_t k = 0; 2 * k < bits.size(); ++k) {
      // With 16 pins, characters 0 and 1 belong to pin 15 and characters 30 and 31 to pin 0.
      const int pin = pins() - 1 - static_cast<int>(k);
      const bool failed = bits[2 * k] == '1' || (2 * k + 1 < bits.size() && bits[2 * k + 1] == '1');
      // A word of more than 32 bits makes the text longer than the pin range; the check on pin
      // keeps such extra characters from indexing below the marks.
      if (pin < 0 || !failed) continue;
      obj.log.l_print(common::LogType::param, common::format_text("debug:IO_%d is fail", pin));
      marks[static_cast<std::size_t>(pin)] = 1;
    }
    return marks;
  }
  for (std::size_t pin = 0; pin < bits.size() && pin < marks.size(); ++pin) {
    if (bits[pin] != '1') continue;
    marks[pin] = 1;
    // Looks up the pair by its input pin, because the target words hold the expected levels at the
    // inputs. The first pair with that input is the one named.
    std::size_t group = 0;
    while (group < gpio_in.size() && gpio_in[group] != std::to_string(pin)) ++group;
    // The throw also ends the loop, so marked pins above this one get no line; gpio_test catches
    // it.
    if (group == gpio_in.size()) throw std::runtime_error("pin " + std::to_string(pin) + " is no group's input");
    const std::string line =
        common::format_text("out:%s to in:%s is fail", gpio_out[group].c_str(), gpio_in[group].c_str());
    obj.log.ui_print(line);
    obj.log.l_print(common::LogType::param, line);
  }
  return marks;
}

// Rows compare just the input pin of each pair, while the step's verdict comes from the whole
// words. Needs the lists and gpio_cmd of the last analysis_gpio_hex_val.
void KAV200GPIO::input_output_pin_32_log(const std::vector<std::string>& result_words, int step) {
  using common::fullfil_str;
  const std::vector<std::string>& words = gpio_cmd.at(static_cast<std::size_t>(step));
  const std::string target = get_bin_gpio(std::vector<std::string>(words.begin() + cmd_len, words.end()));
  const std::string result = get_bin_gpio(result_words);
  // The two bits of a pin, or nothing when the text is too short for it.
  auto pin_bits = [&](const std::string& bin, int pin) {
    // The highest pin stands first in the text, so positions count back from its end: with one
    // word, pin 0 is at characters 30 and 31 and pin 15 at 0 and 1.
    const std::size_t end = static_cast<std::size_t>(32 * cmd_len - 2 * pin);
    return end <= bin.size() ? bin.substr(end - 2, 2) : std::string();
  };
  obj.log.l_print(common::LogType::report, "\nGPIO TEST FOR STEP " + std::to_string(step + 1) + ":");
  obj.log.l_print(common::LogType::report, fullfil_str("INPUT", 8) + " -> " + fullfil_str("OUTPUT", 10) +
                                               fullfil_str("OUTPUT-VOLTAGE", 20) + fullfil_str("RESULT", 10));
  for (std::size_t i = 0; i < gpio_in.size(); ++i) {
    const int in = in_pins_[i];
    // True when the output is driven high in this step: a high pair in step 0 or a low pair in
    // step 1.
    const bool high_now = gpio_high_[i] == (step == 0);
    const std::string want = pin_bits(target, in);
    // Without the empty check, two texts too short for the pin would compare equal and show PASS.
    const bool ok = !want.empty() && want == pin_bits(result, in);
    obj.log.l_print(common::LogType::report,
                    fullfil_str("GPIO" + gpio_in[i], 8) + " -> " + fullfil_str("GPIO" + gpio_out[i], 10) +
                        fullfil_str(high_now ? "     1" : "     0", 20) + fullfil_str(ok ? "PASS" : "FAIL", 10));
  }
}

// Starting with the last word puts the highest pin leftmost: 0x3 and 0x0 become 62 zeros followed
// by 11, pin 0 being the last two characters.
std::string KAV200GPIO::get_bin_gpio(const std::vector<std::string>& hex_words) const {
  std::string bin;
  for (auto it = hex_words.rbegin(); it != hex_words.rend(); ++it) {
    const auto value = common::parse_hex(*it);
    if (!value) throw std::invalid_argument("'" + *it + "' is not a hexadecimal word");
    std::string digits;
    for (std::uint64_t rest = *value; rest != 0; rest >>= 1) digits.insert(digits.begin(), rest & 1 ? '1' : '0');
    // Padding keeps each pin at a fixed position; a zero word yields no digits in the loop above
    // and becomes 32 zeros here.
    if (digits.size() < 32) digits.insert(0, 32 - digits.size(), '0');
    bin += digits;
  }
  return bin;
}

// Returns 0 only when both steps give 0. A pair list that cannot be parsed returns 1 before the
// port is used.
int KAV200GPIO::gpio_test() {
  try {
    analysis_gpio_hex_val();
  } catch (const GpioFormatError&) {
    obj.log.l_print(common::LogType::param, "analysis gpio hex val error");
    return 1;
  }
  std::vector<int> failed(static_cast<std::size_t>(pins()), 0);
  // A step that captured a mismatch adds the pins whose bits differ.
  auto add_failed_pins = [&](const char* which) {
    // Empty when the step got -1 for an invalid answer or an unconfirmed exit; there are no bits
    // to compare then.
    if (result_gpio.empty()) return;
    std::string bits = target_gpio;
    for (std::size_t i = 0; i < bits.size() && i < result_gpio.size(); ++i) {
      // Exclusive or on text: target 11 against result 10 gives 01, and a single 1 is enough to
      // mark the pin.
      bits[i] = target_gpio[i] == result_gpio[i] ? '0' : '1';
    }
    common::try_print("target ^ result is   " + bits);
    const std::vector<int> marks = kav200_fail_GPIO(bits, 0);
    // A pin that failed in either step stays marked.
    for (std::size_t pin = 0; pin < marks.size(); ++pin) failed[pin] |= marks[pin];
    obj.log.l_print(common::LogType::param,
                    common::format_text("fail io in %s step is %s", which, marks_text(marks).c_str()));
  };

  const int step1 = general_test_gpio(0);
  if (step1 == -1) add_failed_pins("1st");
  // Runs whatever step 1 gave, so that both output levels get tried.
  const int step2 = general_test_gpio(1);
  if (step2 == -1) {
    add_failed_pins("2nd");
    obj.log.l_print(common::LogType::param, kStars135 + "\r\n");
    try {
      // Names the pairs behind the marks of both steps. The return value rests on the step results
      // alone, so an exception here only cuts the list short.
      kav200_fail_GPIO(marks_text(failed), 1);
    } catch (const std::exception&) {
      common::try_print("fail gpio show func error, skip it");
    }
    obj.log.l_print(common::LogType::param, kStars135 + "\r\n");
  }
  return step1 == 0 && step2 == 0 ? 0 : 1;
}

}  // namespace chip
