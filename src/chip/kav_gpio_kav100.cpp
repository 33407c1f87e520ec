/*
 * Tests GPIO pairs by having the image drive them, reading all pins back as one number and
 * repeating this with opposite output levels. gpio_test is the entry: testflow2cmd turns the
 * configured pair text into hex arguments, and gpio_cmd_process then runs once for each step.
 * testflow2cmd has to run first, because it sets the pin count that invert_levels uses and the
 * pair list that the report table walks. The target stays the same in both steps; the step number
 * decides whether its bits must read as ones or as zeros.
 */
#include "chip/kav_gpio_kav100.h"

#include <chrono>
#include <stdexcept>

#include "common/console_print.h"
#include "common/numbers.h"
#include "common/text_util.h"

namespace chip {

namespace {

using std::chrono::milliseconds;

// Largest number of bytes asked for in one read of a reply.
constexpr std::size_t kReplyBytes = 128;

// The shift binds tighter than the &, so this is (value >> pin) & 1; pin has to lie in 0 to 63.
bool bit(std::uint64_t value, int pin) {
  return (value >> pin & 1) != 0;
}

}  // namespace

// Builds the four bit masks from the pair list. A single pair with input 0, output 1 and high
// level gives mask 0x3, levels 0x2, directions 0x2 and target 0x3; the same pair with low level
// gives levels 0 and target 0.
std::optional<Kav100GpioArgs> KAV100GPIO::testflow2cmd() {
  const std::string& entry = obj.gpio_test_val;
  // Pin 16 counts as usable only when the entry names it, in either letter case; otherwise the
  // parser gets a limit of 16 pins.
  GPIO_ALL_NUM = common::contains(common::to_upper(entry), "GPIO16") ? 17 : 16;
  try {
    pairs_ = parse_gpio_pairs(entry, GPIO_ALL_NUM);
  } catch (const GpioFormatError& error) {
    if (error.field_count) common::try_print("GPIO format invalid");
    obj.log.l_print(common::LogType::log, error.what());
    // gpio_test returns 1 on this before the port is touched; pairs_ still holds its former
    // content.
    return std::nullopt;
  }
  std::uint64_t mask = 0, levels = 0, directions = 0, target = 0;
  for (const GpioPair& pair : pairs_) {
    const std::uint64_t in = 1ull << pair.in, out = 1ull << pair.out;
    mask |= in | out;
    directions |= out;
    // Low pairs clear their bits instead of skipping them, so when an output occurs twice the
    // later pair decides its level.
    levels = pair.high ? levels | out : levels & ~out;
    target = pair.high ? target | in | out : target & ~(in | out);
  }
  return Kav100GpioArgs{common::hex_text(mask), common::hex_text(levels), common::hex_text(directions),
                        common::hex_text(target)};
}

// Flips the bits of every pin, not just the outputs: with 16 pins, 0x2 becomes 0xFFFD. Text that
// does not parse counts as 0 and gives all ones.
std::string KAV100GPIO::invert_levels(const std::string& levels) const {
  const std::uint64_t all = GPIO_ALL_NUM == 17 ? 0x1FFFF : 0xFFFF;
  return common::hex_text(common::parse_hex(levels).value_or(0) ^ all);
}

// Step 2 runs even when step 1 has failed, so the log can show both steps. Returns 0 only when
// both pass, otherwise 1.
int KAV100GPIO::gpio_test() {
  const auto args = testflow2cmd();
  if (!args) return 1;
  const bool step1 = gpio_cmd_process(*args, 1);
  Kav100GpioArgs second = *args;
  second.levels = invert_levels(args->levels);
  const bool step2 = gpio_cmd_process(second, 2);
  if (step1 && step2) {
    obj.log.l_print(common::LogType::log, "general_test_gpio test pass");
    obj.log.ui_print("GPIO TEST PASS");
    return 0;
  }
  obj.log.l_print(common::LogType::log, "gpio test fail,please check step log for err info");
  return 1;
}

// Sends the pin setup, waits for its confirmation, then reads the pins and judges them. A missing
// port throws, while a bad or absent answer returns false.
bool KAV100GPIO::gpio_cmd_process(const Kav100GpioArgs& args, int step) {
  if (obj.ser == nullptr) throw std::logic_error("GPIO test without a download port");
  serial::SerialPort& ser = *obj.ser;
  if (!ser.is_open()) ser.open();
  ser.reset_input_buffer();
  ser.reset_output_buffer();
  ser.set_timeout(milliseconds(500));
  // Timeout and rate are set in each step, so the test does not depend on what earlier users of
  // the port left behind.
  ser.set_baudrate(115200);

  const std::string cmd = "gpio_test " + args.mask + " " + args.levels + " " + args.directions + "\n\r";
  obj.log.l_print(common::LogType::param, cmd);
  // Three attempts at most: count runs 0, 1, 2, and the third answer without PASS ends the step
  // before any pin is read.
  for (int count = 0;; ++count) {
    write_gpio_cmd_twice(ser, obj.log, cmd);
    const std::string res = ser.read(kReplyBytes);
    if (common::contains(res, "PASS")) {
      obj.log.l_print(common::LogType::result, common::format_text("gpio cmd res:%s", res.c_str()));
      break;
    }
    obj.log.l_print(common::LogType::log, common::format_text("gpio cmd return value exception,count is %d", count));
    if (count == 2) return false;
  }

  // Drops what is left of the setup answer, so that it is not parsed as the answer to gpio_read.
  ser.reset_input_buffer();
  ser.write("gpio_read\n\r");
  const std::string res = ser.read(kReplyBytes);
  const std::size_t comma = res.find(',');
  std::optional<std::uint64_t> read_value;
  if (common::contains(res, "GPIO_READ") && comma != std::string::npos) {
    std::string field = res.substr(comma + 1);
    // Keeps the text between the first and second comma, or up to the end if there is no second
    // one: "GPIO_READ,0x3\r\n" gives "0x3" once the line ends are trimmed.
    field = field.substr(0, field.find(','));
    const auto first = field.find_first_not_of("\r\n");
    field = first == std::string::npos ? "" : field.substr(first, field.find_last_not_of("\r\n") - first + 1);
    read_value = common::parse_hex(field);
  }
  if (!read_value) {
    obj.log.l_print(common::LogType::log, "step2,read gpio value exception");
    return false;
  }
  const std::uint64_t target = common::parse_hex(args.target).value_or(0);
  obj.log.l_print(common::LogType::result, "val_rd: " + common::hex_text(*read_value));
  obj.log.l_print(common::LogType::param, "val_tgt: " + common::hex_text(target));
  input_output_pin_log(args, *read_value, step);

  // Only the pins of groups driven high in step 1 carry target bits.
  const bool pass = step == 1 ? (*read_value & target) == target : (*read_value & target) == 0;
  // With target 0x3, a read of 0x3 passes step 1 and a read of 0x0 passes step 2.
  if (pass) {
    obj.log.l_print(common::LogType::result, res);
    obj.log.l_print(common::LogType::plain, "GPIO read cmd return ok");
    return true;
  }
  obj.log.l_print(common::LogType::plain, "step" + std::to_string(step) + "  fail");
  obj.log.l_print(common::LogType::log, "\r\nGPIO read cmd return fail:" + res + ";target:" + args.target + "\r\n");
  return false;
}

// Writes one row per pair from the last testflow2cmd call. The rows are for the report only; the
// step's verdict is worked out separately by the caller.
void KAV100GPIO::input_output_pin_log(const Kav100GpioArgs& args, std::uint64_t read_value, int step) {
  using common::fullfil_str;
  const std::uint64_t target = common::parse_hex(args.target).value_or(0);
  obj.log.l_print(common::LogType::report, "\nGPIO TEST FOR STEP " + std::to_string(step) + ":");
  obj.log.l_print(common::LogType::report, fullfil_str("INPUT", 8) + " -> " + fullfil_str("OUTPUT", 10) +
                                               fullfil_str("OUTPUT-VOLTAGE", 20) + fullfil_str("RESULT", 10));
  for (const GpioPair& pair : pairs_) {
    // Step 2 drives every level inverted, so its reads must be the inverse.
    const bool flip = step != 1;
    // The != acts as an exclusive or: a target bit of 1 expects 1 in step 1 and 0 in step 2, and a
    // target bit of 0 expects the reverse. Both pins of the pair must match.
    const bool ok = bit(read_value, pair.in) == (bit(target, pair.in) != flip) &&
                    bit(read_value, pair.out) == (bit(target, pair.out) != flip);
    obj.log.l_print(common::LogType::report, fullfil_str("GPIO" + std::to_string(pair.in), 8) + " -> " +
                                                 fullfil_str("GPIO" + std::to_string(pair.out), 10) +
                                                 fullfil_str(step == 1 ? "     1" : "     0", 20) +
                                                 fullfil_str(ok ? "PASS" : "FAIL", 10));
  }
}

}  // namespace chip
