// Which GPIO tester each chip family gets.
#include <gtest/gtest.h>

#include "chip/kav_gpio_kav100.h"
#include "chip/kav_gpio_kav200.h"
#include "chip/kav_gpio_test.h"
#include "gpio_example.h"
#include "support/print_capture.h"
#include "support/recording_log.h"

namespace {

using chip::GpioContext;
using testsupport::RecordingLog;

TEST(GpioChipMap, FamiliesInOrderWithTheirTesters) {
  struct Case {
    const char* family;
    // Doubles as the switch between the two tester classes: an empty text expects a KAV100GPIO,
    // and cmd_len is then not looked at.
    const char* chip_disc;  // empty: KAV100
    int cmd_len;
  };
  const Case cases[] = {{"KAV200", "KAV200", 3},
                        {"KAV200-M1", "KAV200M1", 3},
                        {"KAV200-M4", "KAV200M4", 4},
                        {"KAV200-L5", "KAV200L5", 2},
                        {"KAV200-L7", "KAV200L7", 2},
                        {"KAV200-L8", "KAV200L8", 2},
                        {"KAV100", "", 0},
                        {"KAV200-T9", "KAV200T9", 2}};
  // The loop indexes the map by the position in cases, so unequal sizes have to stop the test
  // here.
  ASSERT_EQ(chip::GPIO_CHIP_MAP.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(chip::GPIO_CHIP_MAP[i].family, c.family);
    RecordingLog log;
    GpioContext context{log, nullptr, ""};
    const auto tester = chip::make_gpio_tester(c.family, context);
    // The pointer form of dynamic_cast yields null for another class, so the KAV100 row passes
    // this line and is sorted out below.
    const auto* kav200 = dynamic_cast<const chip::KAV200GPIO*>(tester.get());
    if (*c.chip_disc == '\0') {
      EXPECT_NE(dynamic_cast<const chip::KAV100GPIO*>(tester.get()), nullptr);
      continue;
    }
    ASSERT_NE(kav200, nullptr) << c.family;
    EXPECT_EQ(kav200->CHIP_DISC, c.chip_disc);
    EXPECT_EQ(kav200->cmd_len, c.cmd_len);
  }
}

TEST(GpioChipMap, TwoFieldGroupFailsEveryFamily) {
  // The element type is std::string so that the comparisons with "KAV100" and "KAV110" below
  // compare text and not pointers.
  for (const std::string family :
       {"KAV110", "KAV200", "KAV200-M1", "KAV200-M4", "KAV200-L5", "KAV200-L7", "KAV200-L8", "KAV100", "KAV200-T9"}) {
    RecordingLog log;
    GpioContext context{log, nullptr, "<GPIO10,GPIO11>"};
    testsupport::PrintCapture printed;
    EXPECT_EQ(chip::general_gpio_test(family, context), 1) << family;
    const std::string out = printed.text();
    if (family == "KAV100") {
      EXPECT_EQ(out, "GPIO format invalid\n");
    } else if (family != "KAV110") {
      // KAV110 gets no check of its output here, only of the result 1; its messages are covered by
      // the next test.
      EXPECT_TRUE(log.has(common::LogType::param, "analysis gpio hex val error")) << family;
    }
  }
}

TEST(GpioChipMap, FamilyWithoutTesterFailsClearly) {
  for (const char* family : {"KAV110", "KAV999"}) {
    RecordingLog log;
    // The pin list is a valid one, so the failure can only come from the family.
    GpioContext context{log, nullptr, kGpioExample};
    EXPECT_EQ(chip::general_gpio_test(family, context), 1);
    // The full comparison shows that nothing else is logged, such as an error about the pin list.
    EXPECT_EQ(log.lines, (std::vector<std::string>{std::string("3 no GPIO tester for chip family ") + family,
                                                   "ui GPIO TEST NOK"}));
    EXPECT_EQ(log.ui(), (std::vector<std::string>{"GPIO TEST NOK"}));
  }
}

}  // namespace
