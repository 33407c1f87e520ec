#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/slot_log.h"
#include "serial/serial_port.h"

namespace chip {

// What a GPIO tester uses of its slot: the slot's log, its download port and
// the pair list of the test-flow entry GPIO_TEST_VAL.
struct GpioContext {
  common::SlotLog& log;
  serial::SerialPort* ser = nullptr;  // null when only the commands are built
  std::string gpio_test_val;
};

// One group of the pair list: input pin a, output pin b, and whether b is
// driven high in step 1.
struct GpioPair {
  int in = 0;
  int out = 0;
  bool high = false;
};

// A pair list that cannot be used; `field_count` tells a group without
// exactly three fields from a bad pin number.
class GpioFormatError : public std::runtime_error {
 public:
  GpioFormatError(const std::string& what, bool field_count) : std::runtime_error(what), field_count(field_count) {}
  bool field_count;
};

// The groups of a pair list, each split into its fields, before any check.
std::vector<std::vector<std::string>> split_gpio_groups(std::string_view gpio_test_val);

// The groups of a pair list with pins below `pins`; throws GpioFormatError.
std::vector<GpioPair> parse_gpio_pairs(std::string_view gpio_test_val, int pins);

// Writes a GPIO command, drops what it stirred up and writes it again, as
// both testers do: the image may miss the first copy.
void write_gpio_cmd_twice(serial::SerialPort& ser, common::SlotLog& log, const std::string& cmd);

// A GPIO tester of one chip family's RAM test image.
class GpioTester {
 public:
  virtual ~GpioTester() = default;
  // 0 pass, 1 fail.
  virtual int gpio_test() = 0;
};

struct FamilyDef;

// A family name and the registry row its tester is built from.
struct GpioChipEntry {
  std::string_view family;
  const FamilyDef* row;
};

// Every family with a tester, in the order the station has always listed
// them: a view of the family registry.
extern const std::vector<GpioChipEntry> GPIO_CHIP_MAP;

// The family's tester; null for a family without one (KAV110).
std::unique_ptr<GpioTester> make_gpio_tester(const std::string& family, GpioContext& obj);

// The GPIO test of a slot whose test-flow item GPIO_TEST is on: 0 pass,
// 1 fail. A family without a tester fails the step.
int general_gpio_test(const std::string& family, GpioContext& obj);

}  // namespace chip
