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
    // The last member is the working directory: a fresh empty folder, which the end of the test
    // checks again.
    const auto help = testsupport::run_process(KAV_STATION_PATH, {option}, {0, {}, {}, dir.path().string()});
    EXPECT_EQ(help.exit_code, 0) << option;
    // Position 0 makes this a prefix check, so nothing may be printed before the usage line.
    EXPECT_EQ(help.out.rfind("usage: kav-station", 0), 0u) << help.out;
    for (const char* word : {"config/dutConfig", "logs/", "record/", "results/results.db", "-platform offscreen",
                             "docs/line-guide.md", "--version", "--init DIR", "--check DIR"})
      EXPECT_NE(help.out.find(word), std::string::npos) << word;
    EXPECT_EQ(help.err, "");
  }
  const auto version = testsupport::run_process(KAV_STATION_PATH, {"--version"}, {0, {}, {}, dir.path().string()});
  EXPECT_EQ(version.exit_code, 0);
  // KAV_VERSION is joined to the literals around it, and the whole output is compared, so one
  // extra line would fail.
  EXPECT_EQ(version.out, "kav-station " KAV_VERSION "\n");
  // Checked after all three runs: neither option may leave a file behind in its working directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Qt alone aborts (status 134) after lines about platform plug-ins; the last
// line must tell an operator what is wrong and what to do.
TEST(StationProgram, NoDisplayIsOneClearLineAndStatusOne) {
  testsupport::TempDir dir;
  // Each text is compared as a prefix of the last line. The first one runs to its newline and so
  // fixes the whole line; the second leaves the ending open.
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
    // The platform is set to xcb and Wayland is blanked, so settings of the machine running the
    // test cannot give the station another way to open its window.
    const auto result =
        testsupport::run_process(KAV_STATION_PATH, {},
                                 {0,
                                  std::chrono::seconds(30),
                                  {{"DISPLAY", c.display}, {"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", ""}},
                                  dir.path().string()});
    // An abort would end the process by a signal, so this is checked apart from the exit code.
    EXPECT_EQ(result.signal, 0) << c.display;
    EXPECT_EQ(result.exit_code, 1) << c.display;
    // Starts the search before the final newline. For "a\nb\n" (size 4) it starts at index 2,
    // finds the newline at 1, and the last line is "b\n". With a single line nothing is found and
    // the text is taken from 0.
    const std::size_t last = result.err.rfind('\n', result.err.size() - 2);
    const std::string last_line = result.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(last_line.rfind(c.said, 0), 0u) << result.err;
  }
}

// --init and --check need no display: a folder made from the templates
// beside the program, refused the second time, and checked with every
// missing file named.
TEST(StationProgram, InitMakesAFolderThatCheckFindsIncomplete) {
  namespace fs = std::filesystem;
  testsupport::TempDir dir;
  // Shared by all runs of this test. With xcb and no display a window could not open, so a
  // successful --init shows that it needed none.
  const testsupport::RunLimits no_display{
      0, std::chrono::seconds(30), {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}}, {}};
  const std::string station = (dir.path() / "station").string();

  // Runs before the good --init, while the folder does not exist, so the check below can tell that
  // a refused part creates nothing.
  const auto made = testsupport::run_process(KAV_STATION_PATH, {"--init", station, "--part", "KAV100-S"}, no_display);
  EXPECT_EQ(made.exit_code, 2) << made.err;  // no such part: nothing made
  EXPECT_FALSE(fs::exists(station));

  const auto init = testsupport::run_process(KAV_STATION_PATH, {"--init", station, "--part", "KAV200-L7A"}, no_display);
  ASSERT_EQ(init.exit_code, 0) << init.out << init.err;
  // The message names the part, KAV200-L7A, but the workbook file carries the shorter KAV200-L7.
  EXPECT_NE(
      init.out.find("put the threshold workbook for KAV200-L7A at " + station + "/config/thresholds/KAV200-L7.xlsx\n"),
      std::string::npos)
      << init.out;
  EXPECT_TRUE(fs::is_directory(station + "/config/images"));
  EXPECT_TRUE(fs::is_regular_file(station + "/config/.sys_config/.sys_settings.conf"));

  // Kept to show that the refused second --init leaves the existing configuration as it was.
  const std::string dut_before = dir.read("station/config/dutConfig");
  const auto again = testsupport::run_process(KAV_STATION_PATH, {"--init", station}, no_display);
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("already holds a station folder"), std::string::npos) << again.err;
  EXPECT_EQ(dir.read("station/config/dutConfig"), dut_before);

  // Relies on the folder made above, with its workbook and images not yet supplied. The total of 4
  // is part of the expected text although three faults are named here, so a template change that
  // adds or removes a fault shows up.
  const auto check = testsupport::run_process(KAV_STATION_PATH, {"--check", station}, no_display);
  EXPECT_EQ(check.exit_code, 1);
  for (const char* fault : {"fault: threshold workbook config/thresholds/KAV200-L7.xlsx",
                            "fault: RAM test image config/images/KAV200-L7_26m.bin",
                            "fault: RAM test image config/images/KAV200-L7_40m.bin", "would not start (4 faults)"})
    EXPECT_NE(check.out.find(fault), std::string::npos) << fault << "\n" << check.out;

  // A missing argument gives 2, apart from the 1 of a folder with faults.
  const auto usage = testsupport::run_process(KAV_STATION_PATH, {"--check"}, no_display);
  EXPECT_EQ(usage.exit_code, 2);
}

}  // namespace
