/*
 * Checks how init_settings turns a settings file into sections of resolved values, and what it
 * prints to the stream it is given. The cases are a good file, a missing one, one that does not
 * parse and one with a value that cannot be resolved. A failure shows as a "get config fail" line
 * and fewer sections, not as an exception, and the "done!" line follows in all four cases.
 */
#include "common/config_file_handle.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/temp_dir.h"

namespace {

using common::init_settings;

TEST(InitSettings, ReadsEverySectionResolved) {
  testsupport::TempDir dir;
  const std::string path = dir.write(".sys_settings.conf",
                                     "[DEFAULT]\nbase = ./config\n[KAV200]\nSIGNAL_SPEC_PATH = %(base)s/kav200.xlsx\n"
                                     "[test_status_service]\nservice_port = 8080\n");
  std::ostringstream out;
  const common::Settings settings = init_settings(path, "sys config", out);
  EXPECT_EQ(out.str(), "sys config init settings done!\n");
  // DEFAULT is not listed as a section, yet its key base turns up in KAV200 below.
  ASSERT_EQ(settings.keys(), (std::vector<std::string>{"KAV200", "test_status_service"}));
  EXPECT_EQ(settings.at("KAV200").at("signal_spec_path"), "./config/kav200.xlsx");
  EXPECT_EQ(settings.at("KAV200").at("base"), "./config");
}

TEST(InitSettings, MissingFileIsEmpty) {
  std::ostringstream out;
  EXPECT_TRUE(init_settings("/nonexistent/.sys_settings.conf", "sys config", out).empty());
  EXPECT_EQ(out.str(), "sys config init settings done!\n");
}

TEST(InitSettings, UnparsableFileStoresNothing) {
  testsupport::TempDir dir;
  const std::string path = dir.write("c", "[a]\nk = 1\n[a]\n");
  std::ostringstream out;
  EXPECT_TRUE(init_settings(path, "sys config", out).empty());
  EXPECT_EQ(out.str(),
            "sys config get config fail: " + path + ":3: section [a] occurs twice\nsys config init settings done!\n");
}

TEST(InitSettings, UnresolvableValueKeepsTheSectionsBeforeIt) {
  testsupport::TempDir dir;
  const std::string path = dir.write("c", "[a]\nk = 1\n[b]\nk = %(x)s\n[c]\nk = 3\n");
  const common::SettingsReadResult result = common::read_settings(path);
  EXPECT_EQ(result.settings.keys(), (std::vector<std::string>{"a"}));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->line(), 4);

  std::ostringstream out;
  EXPECT_EQ(init_settings(path, "dut config", out).keys(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(out.str(), "dut config get config fail: " + path +
                           ":4: value of 'k' in section [b]: reference to missing key 'x'\ndut config init settings "
                           "done!\n");
}

}  // namespace
