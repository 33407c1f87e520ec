/*
 * Checks the start-up's reading of a station's working directory, from files on disk to the merged
 * configuration or to a StartupError. WorkDir keeps the two settings files as text, so a test
 * edits that text first and then calls load(), which writes both files and runs
 * engine::load_station_config on the directory. What the start-up tells its operator is part of
 * the result: the console stream is compared as well as the configuration. The FIFO test writes
 * the files itself, because one of them has to be swapped before the start-up reads it.
 */
#include "engine/station_config.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/text_util.h"
#include "support/guarded_fifo.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using engine::StartupError;

// A working directory as a line engineer sets one up.
struct WorkDir {
  testsupport::TempDir dir;
  // Also holds [test_status_service], with values other than those in the system settings, so a
  // test can tell which file won the merge.
  std::string dut =
      "[common_conf]\nfac_sid = F01\nauto_start = 0\n[chip_conf]\nchip_type = kav200-l7a\n"
      "[DUT1]\nport1 = COM4\n[test_status_service]\nservice_enable = 0\nservice_ip = 10.0.0.1\n"
      "service_port = 9000\n";
  // The blank inside 7 100 is deliberate: the loaded port is expected to be 7100.
  std::string sys =
      "[KAV200-L7]\nsignal_spec_path = config/thresholds.xlsx\nload_ram_baud = 800000\n"
      "[test_status_service]\nservice_enable = 1\nservice_ip = 127.0.0.1\nservice_port = 7 100\n";

  WorkDir() {
    std::filesystem::create_directories(dir.path() / "config" / ".sys_config");
    const std::string csv = dir.write("limits.csv", "UPPER_vdd33,3.6\nLOWER_vdd33,3.0\n");
    // The start-up opens a real workbook, so one is made from the two limits by the command-line
    // tool.
    const auto made = testsupport::run_process(
        KAV_CLI_PATH, {"workbook", "--from-csv", csv, (dir.path() / "config" / "thresholds.xlsx").string()});
    // EXPECT and not ASSERT: ASSERT returns from the function, which a constructor does not allow.
    // A failed conversion is recorded and the test goes on.
    EXPECT_EQ(made.exit_code, 0) << made.err;
  }

  // Writes both texts anew at each call, so only edits made before it count. When the start-up
  // throws, console_text is left as it was.
  engine::StationConfig load(std::string* console_text = nullptr) {
    dir.write("config/dutConfig", dut);
    dir.write("config/.sys_config/.sys_settings.conf", sys);
    std::ostringstream console;
    auto config = engine::load_station_config(dir.path(), console);
    if (console_text) *console_text = console.str();
    return config;
  }
};

// WorkDir makes no config/testFlow, so this start also takes the path that falls back to the
// default flow and says so.
TEST(StationConfig, StartUpMergesBothFilesAndLoadsTheTestFlow) {
  WorkDir work;
  std::string console;
  const engine::StationConfig config = work.load(&console);
  EXPECT_EQ(console,
            "sys config init settings done!\n"
            "Test Flow file was broken, load with default config\n");
  // a section in both files comes from the system settings, whole
  EXPECT_EQ(config.dut_config.at("test_status_service").at("service_ip"), "127.0.0.1");
  // This section stands only in the system settings and the next one, DUT1, only in dutConfig;
  // both must survive the merge.
  EXPECT_EQ(config.dut_config.at("KAV200-L7").at("load_ram_baud"), "800000");
  EXPECT_EQ(config.dut_config.at("DUT1").at("port1"), "COM4");
  EXPECT_EQ(config.service_enable, 1);
  EXPECT_EQ(config.service_ip, "127.0.0.1");
  EXPECT_EQ(config.service_port, "7100");
  EXPECT_EQ(config.test_flow.at("TX"), engine::TestFlowValue(2));
  // The fallback leaves the default flow on disk under its final name, with no temporary file
  // beside it.
  EXPECT_TRUE(std::filesystem::exists(work.dir.path() / "config" / "testFlow"));
  EXPECT_FALSE(std::filesystem::exists(work.dir.path() / "config" / "tmp_testFlow"));

  // a later re-read of dutConfig replaces only the sections it holds
  common::Settings merged = config.dut_config;
  // The re-read section holds service_ip alone. As sections are replaced whole and not key by key,
  // service_port must be gone afterwards, while KAV200-L7, which the re-read lacks, stays.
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
    const char* to;
    bool in_sys;
    const char* message;
  } cases[] = {
      {"no status service anywhere", "[test_status_service]", "[other]", true, "service_enable"},
      {"a status switch that is no number", "service_enable = 1", "service_enable = on", true,
       "service_enable 'on' is not an integer"},
      {"no fac_sid", "fac_sid = F01", "sid = F01", false, "no setting fac_sid in section [common_conf]"},
      {"the family's workbook cannot be opened", "config/thresholds.xlsx", "config/none.xlsx", true,
       "threshold workbook"},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, so that one case's edit does not reach the next.
    WorkDir work;
    if (c.in_sys) {
      work.sys = common::replace_all(work.sys, c.from, c.to);
    } else {
      work.dut = common::replace_all(work.dut, c.from, c.to);
    }
    // Both files hold this section. Renaming it in the system settings alone would leave
    // dutConfig's copy to satisfy the start-up.
    if (std::string(c.what) == "no status service anywhere") {
      work.dut = common::replace_all(work.dut, "[test_status_service]", "[other]");
    }
    try {
      work.load();
      // Reached only when the start-up did not throw. ADD_FAILURE does not leave the test, so the
      // remaining cases still run.
      ADD_FAILURE() << c.what << ": started";
    } catch (const StartupError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.what << ": " << error.what();
    }
  }
}

TEST(StationConfig, AnUnknownPartLeavesTheThresholdsAlone) {
  WorkDir work;
  // Unlike a missing workbook, an unknown chip type does not stop the start-up: the console names
  // it, and there is no workbook path to load thresholds from.
  work.dut = common::replace_all(work.dut, "kav200-l7a", "KAV999");
  std::string console;
  const engine::StationConfig config = work.load(&console);
  EXPECT_NE(console.find("dutconfig chiptype invild\n"), std::string::npos);
  EXPECT_EQ(engine::threshold_workbook_path(config.dut_config, config.sys_settings), std::nullopt);
}

// Each input of the start-up that is a FIFO is refused at once, named: a
// read of it would wait for a writer for ever.
TEST(StationConfig, AFifoForAnyInputIsRefusedAtOnce) {
  // With starts set, the input is passed over and the start-up goes on; otherwise StartupError is
  // expected. The {} in a text stands for the FIFO's full path, known only once it is made.
  const struct {
    const char* file;
    bool starts;
    const char* said;  // on the console, or in the refusal
  } cases[] = {
      {"config/dutConfig", false, "config/dutConfig: is a FIFO, not a regular file\nload to config file fail\n"},
      {"config/.sys_config/.sys_settings.conf", true,
       "sys config get config fail: {}: is a FIFO, not a regular file\nsys config init settings done!\n"},
      {"config/testFlow", false, "test flow: {}: is a FIFO, not a regular file"},
      {"config/thresholds.xlsx", false,
       "threshold workbook config/thresholds.xlsx: {}: cannot open workbook: is a FIFO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WorkDir work;
    // Written here and not through work.load(), which would write to the same paths again after
    // the FIFO has been put there.
    work.dir.write("config/dutConfig", work.dut);
    work.dir.write("config/.sys_config/.sys_settings.conf", work.sys);
    const testsupport::GuardedFifo fifo(work.dir.path() / c.file);
    const std::string said = common::replace_all(c.said, "{}", fifo.path());
    std::ostringstream console;
    try {
      engine::load_station_config(work.dir.path(), console);
      EXPECT_TRUE(c.starts) << console.str();
      EXPECT_NE(console.str().find(said), std::string::npos) << console.str();
    } catch (const StartupError& error) {
      EXPECT_FALSE(c.starts) << error.what();
      // Part of the text may be on the console and part in the exception, so the two are searched
      // as one string.
      EXPECT_NE((console.str() + error.what()).find(said), std::string::npos) << console.str() << error.what();
    }
    // The start-up must have come back by itself, without the guard having to release the FIFO.
    EXPECT_FALSE(fifo.had_to_release());
  }
}

// A test-flow file deeper than any test flow needs: one line naming the file
// and the line, then the built-in tree, as for any broken file.
TEST(StationConfig, ADeepTestFlowStartsWithTheBuiltInTree) {
  WorkDir work;
  std::string levels = "[0";
  // One leading 0 and 100000 times -0: the message counts the 100000 steps below the first level.
  for (int i = 0; i < 100000; ++i) levels += "-0";
  work.dir.write("config/testFlow", levels + "$$ 0$$ 2$$ 0$$ DEEP]\n");
  std::string console;
  const engine::StationConfig config = work.load(&console);
  EXPECT_EQ(console, "sys config init settings done!\n" + (work.dir.path() / "config" / "testFlow").string() +
                         ":1: level index nests 100000 levels deep, more than the 32 a test flow may have\n"
                         "Test Flow file was broken, load with default config\n");
  EXPECT_EQ(config.test_flow.at("RX"), engine::TestFlowValue(2));
  // The deep line alone is over 200000 characters, so a file this small shows that the built-in
  // tree was written over it.
  EXPECT_LT(std::filesystem::file_size(work.dir.path() / "config" / "testFlow"), 2000u);
}

}  // namespace
