// Rate settings and options read from text.
#include "chip/rate_setting.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Checks which rates are accepted as text by parse_baud and as a number by require_baud. Blanks
// around the digits are dropped, but a sign, a blank inside, a suffix, zero or a number too large
// for an int throws std::invalid_argument.
TEST(RateSetting, WholeNumbersAboveZero) {
  EXPECT_EQ(chip::parse_baud("921600", "load_ram_baud"), 921600);
  EXPECT_EQ(chip::parse_baud(" 74880\t", "load_ram_baud"), 74880);
  EXPECT_EQ(chip::parse_baud("1", "load_ram_baud"), 1);
}

TEST(RateSetting, AnythingElseIsRefusedNamingTheKey) {
  for (const char* text :
       {"0", "-1", "", " ", "abc", "115200x", "1e6", "+115200", "460800.0", "115 200", "99999999999", "0x1C200"}) {
    SCOPED_TRACE(text);
    try {
      chip::parse_baud(text, "load_ram_baud");
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      // The message quotes the text untrimmed, so a single blank appears as a blank between the
      // quotes.
      EXPECT_EQ(std::string(error.what()),
                std::string("load_ram_baud: \"") + text + "\" is not a rate (a whole number above 0 is needed)");
    }
  }
  EXPECT_THROW(chip::require_baud(0, "KAV100 load rate"), std::invalid_argument);
  EXPECT_THROW(chip::require_baud(-1, "KAV100 load rate"), std::invalid_argument);
  EXPECT_EQ(chip::require_baud(460800, "KAV100 load rate"), 460800);
}

}  // namespace
