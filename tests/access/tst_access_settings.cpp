// Whether the window asks for a login, and when it locks: from common_conf,
// and by default from whether the station has users at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "access/access_settings.h"
#include "support/temp_dir.h"

namespace {

using access_control::AccessSettingError;
using access_control::read_access_settings;

// One row of the table: what the test puts on disk and in common_conf, then what the read must
// give. An optional without a value leaves its key out of the settings, while "" sets the key to
// an empty text; the rows expect the defaults in both cases. In a row with `error` set, `enabled`
// and `lock_minutes` are not looked at.
struct Case {
  const char* name;
  bool users_file;
  std::optional<std::string> access_control;
  std::optional<std::string> lock_after_min;
  bool enabled;
  long long lock_minutes;
  const char* error;  // the start of the one line, or null
};

class AccessSettings : public testing::TestWithParam<Case> {};

TEST_P(AccessSettings, ReadsOrRefusesWithOneLine) {
  const Case& c = GetParam();
  testsupport::TempDir dir;
  // The file holds a comment and no user, so the rows that expect `enabled` from it show that the
  // file's presence decides, not its content.
  if (c.users_file) {
    std::filesystem::create_directories(dir.path() / "config");
    std::ofstream(dir.path() / "config" / "users") << "# no users yet\n";
  }
  common::Settings settings;
  // An unrelated key, so that common_conf has an entry even in rows that set neither of the two
  // keys.
  settings["common_conf"].set("fac_sid", "F01");
  if (c.access_control) settings["common_conf"].set("access_control", *c.access_control);
  if (c.lock_after_min) settings["common_conf"].set("lock_after_min", *c.lock_after_min);
  if (c.error) {
    try {
      read_access_settings(settings, dir.path());
      // Reached only when the read returned without throwing.
      ADD_FAILURE() << "taken";
    } catch (const AccessSettingError& error) {
      // The whole message must match, so any added text fails the row.
      EXPECT_EQ(std::string(error.what()), c.error);
    }
    return;
  }
  const access_control::AccessSettings read = read_access_settings(settings, dir.path());
  EXPECT_EQ(read.enabled, c.enabled);
  EXPECT_EQ(read.lock_after.count(), c.lock_minutes);
  // The path is expected even in rows where no such file was made.
  EXPECT_EQ(read.users_path, dir.path() / "config" / "users");
}

// The values sit at the edges of the range: 0 is accepted and gives a lock time of 0, 1441 is one
// past the last accepted minute. The row names become part of the test names, so they must be
// unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessSettings,
    testing::Values(Case{"NoUsersIsOff", false, {}, {}, false, 30, nullptr},
                    Case{"UsersFileIsOn", true, {}, {}, true, 30, nullptr},
                    Case{"OffDespiteUsers", true, "0", {}, false, 30, nullptr},
                    Case{"OnWithoutUsersFile", false, "1", "5", true, 5, nullptr},
                    Case{"NeverLocks", true, {}, "0", true, 0, nullptr},
                    Case{"EmptyIsDefault", true, "", "", true, 30, nullptr},
                    Case{"NotABoolean", true, "yes", {}, false, 0, "common_conf access_control = yes: not 0 or 1"},
                    Case{"LockTooLong",
                         true,
                         {},
                         "1441",
                         false,
                         0,
                         "common_conf lock_after_min = 1441: not a whole number from 0 to 1440"},
                    Case{"LockNotANumber",
                         true,
                         {},
                         "30m",
                         false,
                         0,
                         "common_conf lock_after_min = 30m: not a whole number from 0 to 1440"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
