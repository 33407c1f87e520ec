// A START on a disk short of min_free_mb: the operator is told in a box and
// the slot's status field (which the status service reads) says FAIL.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/file_util.h"
#include "common/text_util.h"
#include "console/factory_test_ui_tool.h"
#include "engine/kav_test.h"
#include "modsim/scenario.h"
#include "status/globalvar.h"
#include "support/emulated_line.h"
#include "support/print_capture.h"
#include "support/station_workdir.h"
#include "window_rig.h"

namespace {

using namespace std::chrono_literals;

// The working directory is written first and its dutConfig then rewritten with the extra setting,
// before the window is built on it. The emulated module is wired to slot 1 so that the test can
// tell at the end whether it was ever spoken to.
TEST(WindowDiskFull, StartTellsTheOperatorAndTheSlotShowsFail) {
  status::globalvar::clear();
  testrig::EmulatedLine line(modsim::default_module("KAV200-L7", "KAV200-L7A", 1, 1));
  testrig::StationWorkdir workdir("KAV200-L7A");
  workdir.slot(1, {line.port()}).write();
  const std::string dut_config = (workdir.path() / "config" / "dutConfig").string();
  std::ifstream in(dut_config, std::ios::binary);
  const std::string settings((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Closed before the same file is written again below.
  in.close();
  // more than any disk has free
  common::write_file(dut_config,
                     common::replace_all(settings, "[common_conf]\n", "[common_conf]\nmin_free_mb = 1000000000000\n"));
  testsupport::PrintCapture console;
  console::FactoryToolUI window(workdir.path());
  windowrig::OperatorAtDialogs op({});
  auto* start = window.findChild<QPushButton*>("pbStart1");
  auto* status = window.findChild<QLineEdit*>("leStatus1");
  start->click();
  // Has to be an ASSERT, since the next line takes the first box and there may be none.
  ASSERT_TRUE(windowrig::wait_until([&] { return !op.boxes().empty(); }, 10s));
  const std::string box = op.boxes()[0];
  // rfind from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(box.rfind("DUT1: the disk is full: ", 0), 0u) << box;
  EXPECT_TRUE(common::contains(box, "min_free_mb is 1000000000000; no test until there is room    ")) << box;
  EXPECT_TRUE(windowrig::wait_until([&] { return status->text() == "FAIL"; }, 5s)) << status->text().toStdString();
  // The slot still counts as started after the refusal; Stop is what ends it.
  EXPECT_FALSE(start->isEnabled());

  window.findChild<QPushButton*>("pbStop1")->click();
  // With the slot's thread ended, it can no longer send anything to the module, so the check below
  // needs no waiting time.
  ASSERT_TRUE(windowrig::wait_until([&] { return !window.slot_thread(1)->isRunning(); }, 10s));
  EXPECT_FALSE(line.module().wait_for("reset", 0ms));  // no test began
}

}  // namespace
