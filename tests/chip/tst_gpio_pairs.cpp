// The pair list of the GPIO testers.
#include <gtest/gtest.h>

#include "chip/kav_gpio_test.h"

namespace {

// Runs the parser over entry texts, each with a pin count. A row with pairs must give exactly
// those, in the same order; a row without them must throw a GpioFormatError whose field_count
// agrees with the row. The pin count is an exclusive upper bound: GPIO16 is taken with 17 pins and
// refused with 16.
TEST(GpioPairs, Parse) {
  struct Case {
    const char* entry;
    int pins;
    std::vector<std::tuple<int, int, bool>> pairs;  // empty: refused
    bool field_count;
  };
  const Case cases[] = {
      {"<GPIO5,GPIO12,1>;<GPIO13,GPIO4,0>", 16, {{5, 12, true}, {13, 4, false}}, false},
      {";<GPIO0,GPIO15,1>;", 16, {{0, 15, true}}, false},
      {"<GPIO1,GPIO2,true>", 16, {{1, 2, false}}, false},  // only "1" is high
      {"<GPIO1,GPIO2, 1>", 16, {{1, 2, false}}, false},
      {"<GPIO16,GPIO2,1>", 17, {{16, 2, true}}, false},
      {"<GPIO10,GPIO11>", 48, {}, true},
      {"", 48, {}, true},
      {"<GPIO1,GPIO2,1><GPIO3,GPIO4,1>", 48, {}, true},    // groups need ">;<"
      {"<GPIO1,GPIO2,1>; <GPIO3,GPIO4,1>", 48, {}, true},  // a blank breaks ">;<" too
      {"<gpio1,GPIO2,1>", 48, {}, false},                  // only "GPIO" is removed
      {"<GPIO1,GPIOx,1>", 48, {}, false},
      {"<GPIO-1,GPIO2,1>", 48, {}, false},
      {"<GPIO16,GPIO2,1>", 16, {}, false},
      {"<GPIO47,GPIO48,1>", 48, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    if (c.pairs.empty()) {
      try {
        chip::parse_gpio_pairs(c.entry, c.pins);
        ADD_FAILURE() << "accepted";
      } catch (const chip::GpioFormatError& error) {
        // True when a group does not split into three fields, as in <GPIO10,GPIO11>; false when
        // all three are there but a pin cannot be used.
        EXPECT_EQ(error.field_count, c.field_count);
      }
      continue;
    }
    const auto pairs = chip::parse_gpio_pairs(c.entry, c.pins);
    ASSERT_EQ(pairs.size(), c.pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(std::make_tuple(pairs[i].in, pairs[i].out, pairs[i].high), c.pairs[i]);
    }
  }
}

}  // namespace
