// kav-station's own options, and a start without a display that says why
// instead of aborting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

TEST(StationProgram, HelpAndVersion) {
  testsupport::TempDir dir;  // neither reads the working directory
  for (const char* option : {"--help", "-h"}) {
    const auto help = testsupport::run_process(KAV_STATION_PATH, {option}, {0, {}, {}, dir.path().string()});
    EXPECT_EQ(help.exit_code, 0) << option;
    EXPECT_EQ(help.out.rfind("usage: kav-station", 0), 0u) << help.out;
    for (const char* word : {"config/dutConfig", "logs/", "record/", "results/results.db", "-platform offscreen",
                             "docs/line-guide.md", "--version"})
      EXPECT_NE(help.out.find(word), std::string::npos) << word;
    EXPECT_EQ(help.err, "");
  }
  const auto version = testsupport::run_process(KAV_STATION_PATH, {"--version"}, {0, {}, {}, dir.path().string()});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "kav-station " KAV_VERSION "\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Qt alone aborts (status 134) after lines about platform plug-ins; the last
// line must tell an operator what is wrong and what to do.
TEST(StationProgram, NoDisplayIsOneClearLineAndStatusOne) {
  testsupport::TempDir dir;
  const struct {
    const char* display;
    const char* said;
  } cases[] = {
      {"",
       "kav-station: cannot open the window: no display (DISPLAY is not set); start it on the desktop, or with "
       "-platform offscreen to run it without a window\n"},
      {":473", "kav-station: cannot open the window: the display :473 cannot be reached; start it on the desktop"},
  };
  for (const auto& c : cases) {
    const auto result =
        testsupport::run_process(KAV_STATION_PATH, {},
                                 {0,
                                  std::chrono::seconds(30),
                                  {{"DISPLAY", c.display}, {"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", ""}},
                                  dir.path().string()});
    EXPECT_EQ(result.signal, 0) << c.display;
    EXPECT_EQ(result.exit_code, 1) << c.display;
    const std::size_t last = result.err.rfind('\n', result.err.size() - 2);
    const std::string last_line = result.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(last_line.rfind(c.said, 0), 0u) << result.err;
  }
}

}  // namespace
