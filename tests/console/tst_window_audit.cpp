// Every APPLY of the Dut Config and Test Flow tabs is in the audit trail
// before it takes effect: what changed, the file's digest before and after;
// an APPLY whose entry cannot be written does not happen.
#include <gtest/gtest.h>

#include <QComboBox>

#include <filesystem>
#include <fstream>
#include <memory>

#include "access/audit_log.h"
#include "console/dut_config_tab.h"
#include "console/testflow_tab.h"
#include "engine/kav_test.h"
#include "results/file_digest.h"
#include "status/globalvar.h"
#include "support/print_capture.h"
#include "window_rig.h"

namespace {

using namespace std::chrono_literals;
using console::FactoryToolUI;
using windowrig::OperatorAtDialogs;
using Answer = OperatorAtDialogs::Answer;
using access_control::AuditAction;
using access_control::SettingChange;

class WindowAudit : public testing::Test {
 protected:
  void SetUp() override {
    status::globalvar::clear();
    workdir_.slot(1, {"rfc2217://127.0.0.1:7100", "rfc2217://127.0.0.1:7101"});
    workdir_.write();
    window_ = std::make_unique<FactoryToolUI>(workdir_.path());
  }
  std::vector<access_control::AuditEvent> events() const {
    return access_control::read_audit_logs((workdir_.path() / "audit").string());
  }
  std::string digest(const std::string& name) const {
    return results::file_sha256((workdir_.path() / "config" / name).string()).value_or("none");
  }

  testrig::StationWorkdir workdir_{"KAV200-L7A"};
  testsupport::PrintCapture console_;
  std::unique_ptr<FactoryToolUI> window_;
};

TEST_F(WindowAudit, EachApplyIsOneEntryWithWhatChanged) {
  const std::string dut_before = digest("dutConfig");
  window_->dut_config_tab()->port(2, 2)->setEditText("rfc2217://10.0.0.7:4001");
  {
    OperatorAtDialogs op({Answer::right_code});
    window_->dut_config_tab()->apply_button()->click();
  }
  const std::string flow_before = digest("testFlow");
  engine::FlowItem* value = window_->testflow_tree().find("GPIO_TEST_VAL");
  ASSERT_NE(value, nullptr);
  window_->testflow_tree().set_text(*value->children.front(), "<GPIO4,GPIO5>");
  {
    OperatorAtDialogs op({Answer::right_code});
    window_->testflow_tab()->apply_button()->click();
  }

  const auto trail = events();
  ASSERT_EQ(trail.size(), 2u);
  EXPECT_EQ(trail[0].action, AuditAction::dut_config_apply);
  EXPECT_EQ(trail[0].object, "config/dutConfig");
  EXPECT_EQ(trail[0].user, "-");  // access control is off
  EXPECT_EQ(trail[0].fac_sid, "F01");
  EXPECT_EQ(trail[0].sha256_before, dut_before);
  EXPECT_EQ(trail[0].sha256_after, digest("dutConfig"));
  EXPECT_EQ(trail[0].changes, (std::vector<SettingChange>{{"DUT2.port2", "PORT2-UNUSED", "rfc2217://10.0.0.7:4001"}}));
  EXPECT_EQ(trail[1].action, AuditAction::testflow_apply);
  EXPECT_EQ(trail[1].object, "config/testFlow");
  EXPECT_EQ(trail[1].sha256_before, flow_before);
  EXPECT_EQ(trail[1].sha256_after, digest("testFlow"));
  EXPECT_EQ(trail[1].changes,
            (std::vector<SettingChange>{{"testFlow.GPIO_TEST_VAL", "<GPIO10,GPIO11>", "<GPIO4,GPIO5>"}}));
}

TEST_F(WindowAudit, AnApplyWhoseEntryCannotBeWrittenDoesNotHappen) {
  // the trail's folder taken by a file: no entry can be written
  std::filesystem::remove_all(workdir_.path() / "audit");
  std::ofstream(workdir_.path() / "audit") << "not a folder";
  const std::string before = workdir_.read("config/dutConfig");
  window_->dut_config_tab()->port(2, 2)->setEditText("rfc2217://10.0.0.7:4001");
  {
    // the refusal asks for the code again; the operator gives up
    OperatorAtDialogs op({Answer::right_code, Answer::cancel});
    window_->dut_config_tab()->apply_button()->click();
  }
  EXPECT_EQ(workdir_.read("config/dutConfig"), before);
  EXPECT_EQ(window_->dut_config().at("DUT2").at("port2"), "PORT2-UNUSED");
}

// A RAM image changed between two starts of a slot is an entry before the
// slot tests with it; a start that finds nothing changed adds none.
TEST_F(WindowAudit, AnImageChangedBetweenTwoStartsIsAnEntry) {
  const std::string image = "config/images/KAV200-L7_40m.bin";
  const std::string before = digest("images/KAV200-L7_40m.bin");
  std::ofstream(workdir_.path() / image, std::ios::app | std::ios::binary) << "patched";
  const std::string after = digest("images/KAV200-L7_40m.bin");
  ASSERT_NE(before, after);
  for (int start = 0; start < 2; ++start) {
    window_->button_single_start(1);
    ASSERT_TRUE(windowrig::wait_until([&] { return !window_->slot_thread(1)->isRunning(); }, 30s));
  }
  const auto trail = events();
  ASSERT_EQ(trail.size(), 1u);
  EXPECT_EQ(trail[0].action, AuditAction::image_changed);
  EXPECT_EQ(trail[0].object, image);
  EXPECT_EQ(trail[0].sha256_before, before);
  EXPECT_EQ(trail[0].sha256_after, after);
}

// A changed workbook whose entry cannot be written keeps the slot from
// starting, and the pane says why.
TEST_F(WindowAudit, AChangeTheTrailCannotTakeKeepsTheSlotFromStarting) {
  std::filesystem::remove_all(workdir_.path() / "audit");
  std::ofstream(workdir_.path() / "audit") << "not a folder";
  std::ofstream(workdir_.path() / "config" / "Threshold.xlsx", std::ios::app | std::ios::binary) << "patched";
  OperatorAtDialogs op({});
  window_->button_single_start(1);
  EXPECT_EQ(window_->slot_thread(1), nullptr);
  ASSERT_TRUE(windowrig::wait_until([&] { return !op.boxes().empty(); }, 5s));
  EXPECT_NE(op.boxes().front().find("DUT1 cannot start: the audit trail cannot be written: "), std::string::npos)
      << op.boxes().front();
}

}  // namespace
