/*
 * Runs the station's start-up loader, and the look at the same folder before a start, against real
 * files in a temporary directory. WorkDir builds a folder the station can start in; a test edits
 * its two settings texts or its files, and write() or load() then puts the texts on disk before
 * the engine is called. A change to a text therefore has to come before that step, while an image,
 * workbook or testFlow that a case puts there itself is left alone. Refusals are checked through
 * the text of StartupError, and the rest through the console stream, the returned settings or the
 * list of findings.
 */
#include "engine/station_check.h"
#include "engine/station_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <sstream>

#include "common/text_util.h"
#include "support/guarded_fifo.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/test_image.h"

namespace {

using engine::StartupError;

// A working directory as a line engineer sets one up.
struct WorkDir {
  testsupport::TempDir dir;
  std::string dut =
      "[common_conf]\nfac_sid = F01\nauto_start = 0\nbatch_sid = B01\n[chip_conf]\nchip_type = kav200-l7a\n"
      "[DUT1]\nport1 = COM4\n[test_status_service]\nservice_enable = 0\nservice_ip = 10.0.0.1\n"
      "service_port = 9000\n";
  // The workbook and image paths are relative to the working directory and have to match what the
  // constructor creates. The blank in "7 100" is deliberate: the loaded port is expected as
  // "7100".
  std::string sys =
      "[KAV200-L7]\nsignal_spec_path = config/thresholds.xlsx\nload_ram_baud = 800000\n"
      "signal_bin_path_26m = config/images/l7_26m.bin\nsignal_bin_path_32m = config/images/l7_32m.bin\n"
      "signal_bin_path_40m = config/images/l7_40m.bin\n"
      "[test_status_service]\nservice_enable = 1\nservice_ip = 127.0.0.1\nservice_port = 7 100\n";
  // When false, write() leaves out the system settings file; the folder .sys_config is there all
  // the same, because the constructor makes it.
  bool write_sys = true;

  // Prepares folders, workbook and images but not the two settings files, which wait for write()
  // so that a test can still edit dut and sys.
  WorkDir() {
    std::filesystem::create_directories(dir.path() / "config" / ".sys_config");
    std::filesystem::create_directories(dir.path() / "config" / "images");
    const std::string csv = dir.write("limits.csv", "UPPER_vdd33,3.6\nLOWER_vdd33,3.0\n");
    // The workbook is made by running the command-line tool on a small CSV. The check is an EXPECT
    // because the ASSERT macros return from the function and cannot be used in a constructor; a
    // failed run shows the tool's error text and the test goes on.
    const auto made = testsupport::run_process(
        KAV_CLI_PATH, {"workbook", "--from-csv", csv, (dir.path() / "config" / "thresholds.xlsx").string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    // "26" gives config/images/l7_26m.bin, the value of signal_bin_path_26m in sys; a name changed
    // here has to change there too.
    for (const char* mhz : {"26", "32", "40"}) {
      testrig::write_image(dir, "KAV200-L7", {0x100}, std::string("config/images/l7_") + mhz + "m.bin");
    }
  }

  // Replaces dutConfig on every call, so a case that needs another dutConfig must change dut, not
  // the file.
  void write() {
    dir.write("config/dutConfig", dut);
    if (write_sys) dir.write("config/.sys_config/.sys_settings.conf", sys);
  }

  // Writes the texts, then runs the loader. The console text is handed over only after the loader
  // has returned: when it throws, console_text stays as it was, so tests that need the output of a
  // refused start call the engine directly with a stream of their own.
  engine::StationConfig load(std::string* console_text = nullptr) {
    write();
    std::ostringstream console;
    auto config = engine::load_station_config(dir.path(), console);
    if (console_text) *console_text = console.str();
    return config;
  }
};

TEST(StationConfig, StartUpMergesBothFilesAndLoadsTheTestFlow) {
  WorkDir work;
  std::string console;
  const engine::StationConfig config = work.load(&console);
  // The folder has no testFlow yet; the loader reports that with the same line as a broken file
  // and goes on with its default tree.
  EXPECT_EQ(console,
            "sys config init settings done!\n"
            "Test Flow file was broken, load with default config\n");
  // a section in both files comes from the system settings, whole
  EXPECT_EQ(config.dut_config.at("test_status_service").at("service_ip"), "127.0.0.1");
  // load_ram_baud stands only in the system settings and port1 only in dutConfig, so these two
  // checks show that sections found in one file alone survive the merge.
  EXPECT_EQ(config.dut_config.at("KAV200-L7").at("load_ram_baud"), "800000");
  EXPECT_EQ(config.dut_config.at("DUT1").at("port1"), "COM4");
  EXPECT_EQ(config.service_enable, 1);
  EXPECT_EQ(config.service_ip, "127.0.0.1");
  EXPECT_EQ(config.service_port, "7100");
  EXPECT_EQ(config.test_flow.at("TX"), engine::TestFlowValue(2));
  // The start-up itself has written testFlow, and no tmp_testFlow may remain beside it.
  EXPECT_TRUE(std::filesystem::exists(work.dir.path() / "config" / "testFlow"));
  EXPECT_FALSE(std::filesystem::exists(work.dir.path() / "config" / "tmp_testFlow"));

  // a later re-read of dutConfig replaces only the sections it holds
  common::Settings merged = config.dut_config;
  // The new section holds service_ip alone. Since replace_sections swaps whole sections and does
  // not merge key by key, service_port is gone afterwards, while [KAV200-L7], which reread lacks,
  // keeps its values.
  common::Settings reread;
  reread.set("test_status_service", {{"service_ip", "10.0.0.2"}});
  engine::replace_sections(merged, reread);
  EXPECT_EQ(merged.at("test_status_service").at("service_ip"), "10.0.0.2");
  EXPECT_FALSE(merged.at("test_status_service").contains("service_port"));
  EXPECT_EQ(merged.at("KAV200-L7").at("load_ram_baud"), "800000");
}

TEST(StationConfig, WhatStopsTheStartUp) {
  const struct {
    const char* what;
    const char* from;  // replaced in the system settings (S) or dutConfig (D)
    // May hold a line break: "fac_sid = F01\nmax_attempts = 1001" keeps the first setting and adds
    // a second one to the same section.
    const char* to;
    bool in_sys;
    // A fragment that has to occur somewhere in the error text, not the whole text.
    const char* message;
  } cases[] = {
      {"no status service anywhere", "[test_status_service]", "[other]", true, "service_enable"},
      {"a status switch that is no number", "service_enable = 1", "service_enable = on", true,
       "service_enable 'on' is not an integer"},
      {"no fac_sid", "fac_sid = F01", "sid = F01", false, "no setting fac_sid in section [common_conf]"},
      {"a retest limit beyond 1000", "fac_sid = F01", "fac_sid = F01\nmax_attempts = 1001", false,
       "max_attempts in section [common_conf]: '1001' is not a whole number from 0 to 1000"},
      {"a retest limit below 0", "fac_sid = F01", "fac_sid = F01\nmax_attempts = -1", false,
       "max_attempts in section [common_conf]: '-1' is not"},
      {"a retest limit that is no number", "fac_sid = F01", "fac_sid = F01\nmax_attempts = 3x", false,
       "max_attempts in section [common_conf]: '3x' is not"},
      {"the family's workbook cannot be opened", "config/thresholds.xlsx", "config/none.xlsx", true,
       "threshold workbook"},
  };
  // The from text has to occur in the chosen file's text: otherwise nothing changes, the folder
  // loads, and the case fails with ": started".
  for (const auto& c : cases) {
    WorkDir work;
    if (c.in_sys) {
      work.sys = common::replace_all(work.sys, c.from, c.to);
    } else {
      work.dut = common::replace_all(work.dut, c.from, c.to);
    }
    // Both files hold this section. With it renamed in the system settings alone, the one from
    // dutConfig would still supply service_enable, so this case has to rename it twice.
    if (std::string(c.what) == "no status service anywhere") {
      work.dut = common::replace_all(work.dut, "[test_status_service]", "[other]");
    }
    try {
      work.load();
      ADD_FAILURE() << c.what << ": started";
    } catch (const StartupError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.what << ": " << error.what();
    }
  }
}

// What every slot of the part needs is there before the window shows; each
// fault names itself, and the console line of the threshold table comes too.
TEST(StationConfig, StartUpChecksWhatTheSlotsWillNeed) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    // Runs before load() writes the two texts, so it may edit dut, sys or write_sys as well as the
    // images on disk.
    std::function<void(WorkDir&)> change;
    const char* message;
  } cases[] = {
      {"a part the table lacks", [](WorkDir& w) { w.dut = common::replace_all(w.dut, "kav200-l7a", "KAV200-L7Z"); },
       "chip_type 'KAV200-L7Z' in section [chip_conf] is not in the part table"},
      {"no chip type", [](WorkDir& w) { w.dut = common::replace_all(w.dut, "chip_type", "chip"); },
       "no setting chip_type in section [chip_conf] of config/dutConfig"},
      {"no system settings", [](WorkDir& w) { w.write_sys = false; },
       "no section [KAV200-L7] in config/.sys_config/.sys_settings.conf (the file is missing)"},
      {"no section for the family", [](WorkDir& w) { w.sys = common::replace_all(w.sys, "[KAV200-L7]", "[KAV200]"); },
       "no section [KAV200-L7] in config/.sys_config/.sys_settings.conf"},
      {"no workbook setting", [](WorkDir& w) { w.sys = common::replace_all(w.sys, "signal_spec_path", "spec_path"); },
       "no setting signal_spec_path in section [KAV200-L7] of config/.sys_config/.sys_settings.conf"},
      {"no image setting", [](WorkDir& w) { w.sys = common::replace_all(w.sys, "signal_bin_path_32m", "bin_32m"); },
       "no setting signal_bin_path_32m in section [KAV200-L7] of config/.sys_config/.sys_settings.conf"},
      {"an image missing", [](WorkDir& w) { fs::remove(w.dir.path() / "config/images/l7_40m.bin"); },
       "RAM test image config/images/l7_40m.bin (signal_bin_path_40m): no such file"},
      {"an image of another family",
       [](WorkDir& w) { testrig::write_image(w.dir, "KAV200", {0x100}, "config/images/l7_26m.bin"); },
       "RAM test image config/images/l7_26m.bin (signal_bin_path_26m): image is for family kav200, not kav200l7"},
      {"an image that is no image",
       [](WorkDir& w) { w.dir.write("config/images/l7_32m.bin", "MZ not an image at all, just some bytes"); },
       "RAM test image config/images/l7_32m.bin (signal_bin_path_32m): not an image: wrong magic"},
      {"a folder for an image",
       [](WorkDir& w) {
         // The regular file has to go first, because a directory cannot be created under a name
         // already taken.
         fs::remove(w.dir.path() / "config/images/l7_26m.bin");
         fs::create_directory(w.dir.path() / "config/images/l7_26m.bin");
       },
       "RAM test image config/images/l7_26m.bin (signal_bin_path_26m): not a regular file"},
      {"a FIFO for an image",
       [](WorkDir& w) {
         fs::remove(w.dir.path() / "config/images/l7_40m.bin");
         // mkfifo fails on an existing path, hence the removal above. A failing ASSERT returns
         // from this lambda only, and the loop would still go on to load the folder.
         ASSERT_EQ(::mkfifo((w.dir.path() / "config/images/l7_40m.bin").c_str(), 0600), 0);
       },
       "RAM test image config/images/l7_40m.bin (signal_bin_path_40m): not a regular file"},
      {"a batch that leads out of the working directory",
       [](WorkDir& w) { w.dut = common::replace_all(w.dut, "batch_sid = B01", "batch_sid = a/../../../x"); },
       "batch_sid in section [common_conf]: 'a/../../../x' cannot be part of a file name: it holds a path separator"},
  };
  for (const auto& c : cases) {
    WorkDir work;
    c.change(work);
    std::string console;
    try {
      work.load(&console);
      ADD_FAILURE() << c.what << ": started";
    } catch (const StartupError& error) {
      // The whole text is compared, so a second fault added to it, or a path shown in another
      // form, fails the case.
      EXPECT_EQ(std::string(error.what()), c.message) << c.what;
    }
  }
  // the table's own line where the part or its workbook setting is at fault
  WorkDir work;
  // Here the console output of a refused start is wanted, which load() does not pass on when the
  // loader throws. So the files are written by hand and the engine gets a local stream.
  work.dut = common::replace_all(work.dut, "kav200-l7a", "KAV999");
  work.dir.write("config/dutConfig", work.dut);
  work.dir.write("config/.sys_config/.sys_settings.conf", work.sys);
  std::ostringstream console;
  EXPECT_THROW(engine::load_station_config(work.dir.path(), console), StartupError);
  EXPECT_NE(console.str().find("dutconfig chiptype invild\n"), std::string::npos) << console.str();
}

// Without its configuration the station says so first, before the test
// flow tries to write there.
TEST(StationConfig, NoConfigurationIsNamedFirst) {
  namespace fs = std::filesystem;
  // A bare TempDir instead of a WorkDir, whose constructor would already create config/.
  testsupport::TempDir dir;
  std::ostringstream console;
  try {
    engine::load_station_config(dir.path(), console);
    ADD_FAILURE() << "started without config/";
  } catch (const StartupError& error) {
    EXPECT_EQ(std::string(error.what()), "no folder config/ in the working directory " + dir.path().string());
  }
  // Second stage: config/ now exists but holds no settings file, so the refusal has to change from
  // the missing folder to the two missing files.
  fs::create_directories(dir.path() / "config" / ".sys_config");
  try {
    engine::load_station_config(dir.path(), console);
    ADD_FAILURE() << "started with an empty config/";
  } catch (const StartupError& error) {
    EXPECT_STREQ(error.what(), "config/ holds neither dutConfig nor .sys_config/.sys_settings.conf");
  }
  // The stream served both calls, so its being empty shows that neither refusal was preceded by
  // any console line, and no default test flow was written either.
  EXPECT_EQ(console.str(), "");
  EXPECT_FALSE(fs::exists(dir.path() / "config" / "testFlow"));
}

// Each input of the start-up that is a FIFO is refused at once, named: a
// read of it would wait for a writer for ever.
TEST(StationConfig, AFifoForAnyInputIsRefusedAtOnce) {
  const struct {
    // Path below the working directory at which the FIFO takes the place of the input.
    const char* file;
    bool starts;
    const char* said;  // on the console, or in the refusal
  } cases[] = {
      {"config/dutConfig", false, "config/dutConfig: is a FIFO, not a regular file\nload to config file fail\n"},
      // the family's section is then missing, which stops the start-up too
      {"config/.sys_config/.sys_settings.conf", false,
       "sys config get config fail: {}: is a FIFO, not a regular file\n"},
      {"config/testFlow", false, "test flow: {}: is a FIFO, not a regular file"},
      {"config/thresholds.xlsx", false,
       "threshold workbook config/thresholds.xlsx: {}: cannot open workbook: is a FIFO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WorkDir work;
    // The settings are written before the FIFO is set up and the engine is called directly. Going
    // through load() would write both texts again, to a path the FIFO may by then occupy.
    work.dir.write("config/dutConfig", work.dut);
    work.dir.write("config/.sys_config/.sys_settings.conf", work.sys);
    const testsupport::GuardedFifo fifo(work.dir.path() / c.file);
    // Fills in the FIFO's full path, which differs from run to run because the directory is
    // temporary. The dutConfig row has no "{}", since its message shows the relative path.
    const std::string said = common::replace_all(c.said, "{}", fifo.path());
    std::ostringstream console;
    try {
      engine::load_station_config(work.dir.path(), console);
      EXPECT_TRUE(c.starts) << console.str();
      EXPECT_NE(console.str().find(said), std::string::npos) << console.str();
    } catch (const StartupError& error) {
      EXPECT_FALSE(c.starts) << error.what();
      // Depending on the input, the reason is on the console or in the exception, so the two are
      // joined and searched as one text.
      EXPECT_NE((console.str() + error.what()).find(said), std::string::npos) << console.str() << error.what();
    }
    // Coming back from the load is not enough: the guard must also not have had to step in to end
    // a wait.
    EXPECT_FALSE(fifo.had_to_release());
  }
}

// A test-flow file deeper than any test flow needs: one line naming the file
// and the line, then the built-in tree, as for any broken file.
TEST(StationConfig, ADeepTestFlowStartsWithTheBuiltInTree) {
  WorkDir work;
  // Each "-0" adds one level to the index, so "[0" followed by 100000 of them gives the 100000
  // levels named in the expected message, far above the limit of 32.
  std::string levels = "[0";
  for (int i = 0; i < 100000; ++i) levels += "-0";
  work.dir.write("config/testFlow", levels + "$$ 0$$ 2$$ 0$$ DEEP]\n");
  std::string console;
  const engine::StationConfig config = work.load(&console);
  EXPECT_EQ(console, "sys config init settings done!\n" + (work.dir.path() / "config" / "testFlow").string() +
                         ":1: level index nests 100000 levels deep, more than the 32 a test flow may have\n"
                         "Test Flow file was broken, load with default config\n");
  EXPECT_EQ(config.test_flow.at("RX"), engine::TestFlowValue(2));
  // The file written above is over 200000 bytes long, two for each level. A size below 2000 shows
  // that the start-up has replaced it instead of leaving the deep line for the next start.
  EXPECT_LT(std::filesystem::file_size(work.dir.path() / "config" / "testFlow"), 2000u);
}

// The look before a start lists every fault where the start-up stops at the
// first, and leaves the folder as it was (the start-up rewrites testFlow).
TEST(StationFolderLook, ListsEveryFaultAndWritesNothing) {
  namespace fs = std::filesystem;
  using Faults = std::vector<std::string>;
  const struct {
    const char* what;
    std::function<void(WorkDir&)> change;
    // The beginnings of the expected faults, in the order the look reports them; what follows a
    // beginning such as "threshold workbook config/thresholds.xlsx: " is left open.
    Faults faults;
    std::size_t warnings;
  } cases[] = {
      {"a folder the station would start in", [](WorkDir&) {}, {}, 0},
      {"the workbook, two images and a service setting at once",
       [](WorkDir& w) {
         fs::remove(w.dir.path() / "config/thresholds.xlsx");
         fs::remove(w.dir.path() / "config/images/l7_26m.bin");
         fs::remove(w.dir.path() / "config/images/l7_40m.bin");
         // dutConfig still has service_port = 9000, but that does not fill the gap: the section
         // from the system settings replaces the other one whole, so the missing key is a fault.
         w.sys = common::replace_all(w.sys, "service_port = 7 100\n", "");
       },
       {"threshold workbook config/thresholds.xlsx: ",
        "RAM test image config/images/l7_26m.bin (signal_bin_path_26m): no such file",
        "RAM test image config/images/l7_40m.bin (signal_bin_path_40m): no such file",
        "no setting service_port in section [test_status_service]"},
       0},
      {"an unknown part and no fac_sid",
       [](WorkDir& w) {
         // Two independent faults in one text: the unknown part must not keep the look from going
         // on to [common_conf].
         w.dut = common::replace_all(w.dut, "kav200-l7a", "KAV200-L7Z");
         w.dut = common::replace_all(w.dut, "fac_sid = F01", "sid = F01");
       },
       {"chip_type 'KAV200-L7Z' in section [chip_conf] is not in the part table",
        "no setting fac_sid in section [common_conf]"},
       0},
      {"an unreadable dutConfig",
       [](WorkDir& w) { w.dut = "[chip_conf\nchip_type = kav200-l7a\n"; },
       {"config/dutConfig: ", "no setting chip_type in section [chip_conf] of config/dutConfig",
        "no setting fac_sid in section [common_conf]"},
       0},
      {"a broken test flow only warns",
       [](WorkDir& w) { w.dir.write("config/testFlow", "[0$$ 0$$ 2$$ 0$$ RX$$ extra]\n"); },
       {},
       1},
  };
  for (const auto& c : cases) {
    WorkDir work;
    c.change(work);
    // Only write() is used here, because load() would run the start-up, which creates testFlow and
    // so changes the folder under test.
    work.write();
    // The lists hold paths, so they show whether an entry was added or removed, such as a testFlow
    // in the cases that start without one.
    std::vector<std::string> before;
    for (const auto& entry : fs::recursive_directory_iterator(work.dir.path())) before.push_back(entry.path());
    const engine::FolderFindings found = engine::look_at_station_folder(work.dir.path());
    // This has to be an ASSERT: the loop below indexes found.faults up to the expected count and
    // would read past the end of a shorter list.
    ASSERT_EQ(found.faults.size(), c.faults.size()) << c.what << ": " << common::join(found.faults, " | ");
    // rfind with position 0 can match only at the very start, which makes it a test for a prefix.
    for (std::size_t i = 0; i < c.faults.size(); ++i)
      EXPECT_EQ(found.faults[i].rfind(c.faults[i], 0), 0u) << c.what << ": " << found.faults[i];
    EXPECT_EQ(found.warnings.size(), c.warnings) << c.what << ": " << common::join(found.warnings, " | ");
    std::vector<std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(work.dir.path())) after.push_back(entry.path());
    EXPECT_EQ(after, before) << c.what;
  }

  // Without config/ the look stops at this one fault, worded as in the start-up's refusal, and
  // does not go on to list each absent file.
  testsupport::TempDir empty;
  EXPECT_EQ(engine::look_at_station_folder(empty.path()).faults,
            Faults{"no folder config/ in the working directory " + empty.path().string()});
}

}  // namespace
