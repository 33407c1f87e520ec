/*
 * Checks the lookup that turns a failed step's item key, or a more specific key given with it,
 * into an error code. One table of cases runs through it and compares both the code and the found
 * flag, and a second test walks the code table itself for a prefix that must not occur in it.
 */
#include "engine/kav_error_code.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* item_key;
  const char* spec_key;
  const char* code;
  // False goes with the fallback code E00, so a miss shows in the flag as well as in the text.
  bool found;
};

TEST(ErrorCode, Lookup) {
  const Case cases[] = {
      {"GPIO TEST FIELDS:", "", "E08-000", true},
      {"LOAD RAM FIELDS:", "", "E05-000", true},
      {"RF TEST FIELDS:", "", "E06-000", true},
      {"FLASH ID CHECK FIELDS:", "", "E07-000", true},
      {"FIRMWARE CHECK FIELDS:", "", "E14-000", true},
      {"FIRMWARE CHECK FIELDS2:", "", "E14-002", true},
      {"RUN EXT_COMPONENTS FIELDS:", "", "E10-000", true},
      {"FLASH DATA CHECK FIELDS:", "", "E18-000", true},
      {"RUN PLUGIN FIELDS:", "", "E00", false},
      {"RUN Pre PLUGIN FIELDS:", "", "E00", false},
      {"", "", "E00", false},                                    // failed before the first step
      {"gpio test fields:", "", "E00", false},                   // keys are exact
      {"GPIO TEST FIELDS", "", "E00", false},                    // colon included
      {"GPIO TEST FIELDS:", "UPLOAD FIELDS:", "E17-000", true},  // the specific key wins
      {"GPIO TEST FIELDS:", "NO SUCH KEY:", "E00", false},       // even when it is missing
      {"", "SSID SCAN FIELDS:", "E15-000", true},
  };
  for (const Case& c : cases) {
    const engine::ErrorCodeLookup result = engine::lookup_error_code(c.item_key, c.spec_key);
    EXPECT_EQ(result.code, c.code) << c.item_key << " / " << c.spec_key;
    EXPECT_EQ(result.key_found, c.found) << c.item_key << " / " << c.spec_key;
  }
}

TEST(ErrorCode, TableHasNoE09) {
  // Three characters are the prefix: E09-000 would be cut to E09 and fail with its key printed.
  for (const auto& [key, code] : engine::item_error_code) EXPECT_NE(code.substr(0, 3), "E09") << key;
}

}  // namespace
