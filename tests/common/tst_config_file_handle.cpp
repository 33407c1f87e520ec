/*
 * Checks that init_settings and read_settings deliver resolved sections, report failures as text
 * or as an error beside the result, and stay within limits of time and memory. The small files
 * cover good, missing, unparsable and unresolvable settings. The generated ones hold very many
 * sections or keys, or a few kilobytes that would expand enormously. A FIFO in place of the file
 * has to be refused without waiting.
 */
#include "common/config_file_handle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "common/file_util.h"
#include "support/guarded_fifo.h"
#include "support/temp_dir.h"
#include "support/timing.h"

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
  // The order is that of the file, and DEFAULT is left out because it only lends its keys to the
  // others.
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

// A settings file of 1 MiB loads in linear time, however its entries are
// spread over sections and keys.
TEST(InitSettings, AMegabyteOfSectionsOrKeysLoadsInLinearTime) {
  // Counting from 100000 gives each name the same length. A section takes 14 bytes, "[s100000]"
  // and "k=v" with their line ends, so 70,000 of them make 980,000 bytes, just under 1 MiB.
  std::string sections;
  for (int i = 0; i < 70000; ++i) sections += "[s" + std::to_string(100000 + i) + "]\nk=v\n";
  std::string keys = "[one]\n";
  for (int i = 0; i < 70000; ++i) keys += "k" + std::to_string(100000 + i) + "=v\n";
  const struct {
    const char* what;
    std::string text;
    std::size_t sections;
    std::size_t keys_in_last;
  } cases[] = {
      {"70,000 sections", sections, 70000, 1},
      {"70,000 keys in one section", keys, 1, 70000},
  };
  for (const auto& c : cases) {
    // The checks below do not say which case they belong to, so the trace adds its name to their
    // failures.
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.text.size(), common::kMaxSettingsFile);
    testsupport::TempDir dir;
    const std::string path = dir.write("dutConfig", c.text);
    std::ostringstream out;
    const auto start = std::chrono::steady_clock::now();
    const common::Settings settings = init_settings(path, "dut", out);
    // Comparing each new name with all earlier ones would take about 70,000 × 70,000 / 2 = 2.45
    // billion comparisons, which this limit is there to catch.
    EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::within(std::chrono::seconds(2)));
    EXPECT_EQ(out.str(), "dut init settings done!\n");
    ASSERT_EQ(settings.size(), c.sections);
    // Settings keep the order of the file, so the last entry is the section with the expected
    // number of keys: 1 or 70,000.
    EXPECT_EQ((settings.end() - 1)->second.size(), c.keys_in_last);
  }
}

// DEFAULT keys reach every section, and references multiply: a small file
// must not resolve to more than the station can hold.
TEST(InitSettings, SectionsThatResolveToMoreThanTheBoundAreRefused) {
  std::string text = "[DEFAULT]\nkib = " + std::string(1024, 'x') + "\nmib = ";
  // Each reference is 7 bytes in the file and 1024 when resolved, so mib becomes 1,024,000 bytes.
  // With kib a section holds about 1,025,000 bytes, and 64 MiB is reached after some 65 of the 100
  // sections, while the file itself stays under 9 KB.
  for (int i = 0; i < 1000; ++i) text += "%(kib)s";
  text += "\n";
  for (int i = 0; i < 100; ++i) text += "[s" + std::to_string(i) + "]\n";
  testsupport::TempDir dir;
  const common::SettingsReadResult result = common::read_settings(dir.write("dutConfig", text));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->reason(), "the sections resolve to more than 64 MiB (DEFAULT keys count in every section)");
  // what was stored before the bound stays: about 64 sections of 1 MB
  EXPECT_GT(result.settings.size(), 60u);
  EXPECT_LT(result.settings.size(), 70u);
}

TEST(InitSettings, FifoIsRefusedAtOnce) {
  testsupport::TempDir dir;
  // A plain open of a FIFO for reading waits until a writer comes, which would stop the station at
  // start-up. The message has no line number, as no line was read.
  testsupport::GuardedFifo fifo(dir.path() / "dutConfig");
  std::ostringstream out;
  EXPECT_TRUE(init_settings(fifo.path(), "dut", out).empty());
  EXPECT_FALSE(fifo.had_to_release());
  EXPECT_EQ(out.str(),
            "dut get config fail: " + fifo.path() + ": is a FIFO, not a regular file\ndut init settings done!\n");
}

}  // namespace
