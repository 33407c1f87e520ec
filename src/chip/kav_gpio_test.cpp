/*
 * Turns a slot's pin-pair text into checked pairs and picks the tester for a chip family. The text
 * is first cut into groups by split_gpio_groups without any check, then parse_gpio_pairs checks
 * field counts and pin numbers and throws at the first bad group. general_gpio_test finds the
 * tester through make_gpio_tester and GPIO_CHIP_MAP and passes its result on.
 */
#include "chip/kav_gpio_test.h"

#include <chrono>
#include <climits>
#include <thread>

#include "chip/families.h"
#include "common/numbers.h"
#include "common/text_util.h"

namespace chip {

namespace {

// A decimal pin number below `pins`, blanks around it allowed.
int pin_number(const std::string& field, int pins) {
  const std::string text = common::strip(field);
  // a pin is written without a plus sign
  const auto pin = text.empty() || text.front() == '+' ? std::nullopt : common::parse_whole(text);
  if (!pin || *pin < 0 || *pin > INT_MAX) throw GpioFormatError("'" + field + "' is not a pin number", false);
  if (*pin >= pins) {
    throw GpioFormatError("pin " + text + " is not one of the pins 0 to " + std::to_string(pins - 1), false);
  }
  return static_cast<int>(*pin);
}

}  // namespace

// Rows without a make_gpio are left out, so a family not found here has no tester and an entry's
// make_gpio can be called unchecked.
const std::vector<GpioChipEntry> GPIO_CHIP_MAP = [] {
  std::vector<GpioChipEntry> map;
  for (const FamilyDef* row : families_in_loader_order()) {
    if (row->make_gpio) map.push_back({row->name, row});
  }
  return map;
}();

std::vector<std::vector<std::string>> split_gpio_groups(std::string_view gpio_test_val) {
  // For example "<GPIO1,GPIO2,1>;<GPIO3,GPIO4,0>" becomes ";1,2,1;;;3,4,0;", is trimmed to
  // "1,2,1;;;3,4,0" and gives two groups. Groups joined by "><" leave only ";;", stay one group of
  // five fields and fail the count in parse_gpio_pairs.
  std::string text = common::replace_all(gpio_test_val, "GPIO", "");
  text = common::replace_all(text, "<", ";");
  text = common::replace_all(text, ">", ";");
  const auto first = text.find_first_not_of(';');
  text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(';') - first + 1);
  // Groups must be joined by exactly ">;<", which became ";;;".
  std::vector<std::vector<std::string>> groups;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(";;;", start);
    // In the last group end is npos, and substr cuts the oversized length to what is left. The
    // loop body runs at least once, so an empty list still gives one group.
    groups.push_back(common::split(std::string_view(text).substr(start, end - start), ','));
    if (end == std::string::npos) break;
    start = end + 3;
  }
  return groups;
}

std::vector<GpioPair> parse_gpio_pairs(std::string_view gpio_test_val, int pins) {
  std::vector<GpioPair> pairs;
  for (const auto& fields : split_gpio_groups(gpio_test_val)) {
    if (fields.size() != 3) {
      throw GpioFormatError(
          "group '" + common::join(fields, ",") + "' has " + std::to_string(fields.size()) + " fields, not 3", true);
    }
    // Only the exact text "1" means high; any other third field means low.
    pairs.push_back({pin_number(fields[0], pins), pin_number(fields[1], pins), fields[2] == "1"});
  }
  return pairs;
}

void write_gpio_cmd_twice(serial::SerialPort& ser, common::SlotLog& log, const std::string& cmd) {
  using std::chrono::milliseconds;
  ser.write(cmd);
  std::this_thread::sleep_for(milliseconds(50));
  // Drops input that came in after the first copy and output still queued, so the second copy
  // starts with empty buffers.
  ser.reset_input_buffer();
  ser.reset_output_buffer();
  std::this_thread::sleep_for(milliseconds(50));
  log.l_print(common::LogType::log, "rewrite gpio cmd...");
  ser.write(cmd);
}

std::unique_ptr<GpioTester> make_gpio_tester(const std::string& family, GpioContext& obj) {
  for (const GpioChipEntry& entry : GPIO_CHIP_MAP) {
    if (entry.family == family) return entry.row->make_gpio(*entry.row, obj);
  }
  return nullptr;
}

int general_gpio_test(const std::string& family, GpioContext& obj) {
  const auto tester = make_gpio_tester(family, obj);
  if (!tester) {
    // KAV110 images have no GPIO language: an enabled GPIO test cannot pass.
    obj.log.l_print(common::LogType::log, "no GPIO tester for chip family " + family);
    obj.log.ui_print("GPIO TEST NOK");
    return 1;
  }
  return tester->gpio_test();
}

}  // namespace chip
