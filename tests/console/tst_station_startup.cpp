// kav-station as a program: what stops its start-up, and the exit status;
// and in the window, what a slot that cannot start tells the operator.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "console/dut_config_tab.h"
#include "console/message_box.h"
#include "status/globalvar.h"
#include "support/print_capture.h"
#include "support/run_process.h"
#include "support/station_workdir.h"
#include "support/test_image.h"
#include "window_rig.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Replaces the first `from` of a file of the working directory by `to`.
void edit(const testrig::StationWorkdir& workdir, const std::string& name, const std::string& from,
          const std::string& to) {
  // Works on the file as it stands, so the working directory must have been written before.
  // ASSERT_NE needs a function returning void, and it leaves this helper alone: the failure is
  // recorded while the calling test goes on. Without it, a text that is no longer in the file
  // would leave the directory unbroken and the case would test nothing.
  std::string text = workdir.read(name);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << name << " has no " << from;
  common::write_file((workdir.path() / name).string(), text.replace(at, from.size(), to));
}

void edit_dut(const testrig::StationWorkdir& workdir, const std::string& from, const std::string& to) {
  edit(workdir, "config/dutConfig", from, to);
}

void edit_sys(const testrig::StationWorkdir& workdir, const std::string& from, const std::string& to) {
  edit(workdir, "config/.sys_config/.sys_settings.conf", from, to);
}

// One way of breaking the working directory and what the program must name.
struct BrokenStart {
  // Becomes the last part of the test's name.
  std::string name;
  // Called after the working directory has been written in full and before the program starts.
  std::function<void(const testrig::StationWorkdir&)> breaks;
  // Texts that must all stand on the one error line, in whatever order.
  std::vector<std::string> named;
};

class StationStartup : public testing::TestWithParam<BrokenStart> {};

// Runs the real program in a directory with a single fault and reads its exit status and error
// output. The offscreen platform lets it start without a display.
TEST_P(StationStartup, StopsWithStatusOneAndOneLineNamingTheFault) {
  const BrokenStart& c = GetParam();
  // The part belongs to the family KAV200-L7, whose settings section and RAM image several of the
  // cases break.
  testrig::StationWorkdir workdir("KAV200-L7A");
  workdir.write();
  c.breaks(workdir);
  testsupport::RunLimits limits;
  // A program that starts in spite of the fault would run on; the limit turns that into timed_out
  // instead of a test that hangs.
  limits.time = 60s;
  limits.working_directory = workdir.path().string();
  const auto result = testsupport::run_process(KAV_STATION_PATH, {"-platform", "offscreen"}, limits);
  EXPECT_FALSE(result.timed_out) << "the window must never be shown";
  EXPECT_EQ(result.exit_code, 1);
  const std::string prefix = "kav-station: cannot start: ";
  const auto at = result.err.find(prefix);
  ASSERT_NE(at, std::string::npos) << result.err;
  // Searching again one character further on finds a second message if there is one.
  EXPECT_EQ(result.err.find(prefix, at + 1), std::string::npos) << "one line: " << result.err;
  // Cuts out the message up to its line end, so the named texts cannot be found in other output.
  // Without a newline find() gives npos and substr() stops at the end of the text.
  const std::string line = result.err.substr(at, result.err.find('\n', at) - at);
  for (const std::string& part : c.named) EXPECT_NE(line.find(part), std::string::npos) << line;
}

// Relative to the working directory; it serves both as the path to break and as the text the
// message must hold.
const std::string kL7Image = "config/images/KAV200-L7_40m.bin";

// The cases differ in what they break and in the words they expect. The lambda at the end passes
// the case's name to GoogleTest, which wants names that are unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StationStartup,
    testing::Values(
        BrokenStart{"NoServiceSection",
                    [](const auto& w) { edit_dut(w, "[test_status_service]", "[other]"); },
                    {"service_enable", "[test_status_service]", "config/dutConfig", ".sys_settings.conf"}},
        BrokenStart{
            "NoServiceEnable", [](const auto& w) { edit_dut(w, "service_enable = 0", ""); }, {"service_enable"}},
        BrokenStart{"NoServiceIp", [](const auto& w) { edit_dut(w, "service_ip = 127.0.0.1", ""); }, {"service_ip"}},
        BrokenStart{"NoServicePort", [](const auto& w) { edit_dut(w, "service_port = 7100", ""); }, {"service_port"}},
        BrokenStart{"ServiceEnableNotANumber",
                    [](const auto& w) { edit_dut(w, "service_enable = 0", "service_enable = on"); },
                    {"service_enable", "on"}},
        BrokenStart{"NoFacSid", [](const auto& w) { edit_dut(w, "fac_sid = F01", ""); }, {"fac_sid", "[common_conf]"}},
        BrokenStart{"CfxHeartbeatOutOfRange",
                    [](const auto& w) {
                      // The line is replaced by itself plus two more, so fac_sid stays valid and
                      // the heartbeat is the fault. 0 lies just below the accepted range of 1 to
                      // 300.
                      edit_dut(w, "fac_sid = F01",
                               "fac_sid = F01\ncfx_broker = amqp://127.0.0.1:5672\ncfx_heartbeat_s = 0");
                    },
                    {"cfx_heartbeat_s = 0", "from 1 to 300"}},
        BrokenStart{"CfxPasswordInTheUrl",
                    [](const auto& w) { edit_dut(w, "fac_sid = F01", "fac_sid = F01\ncfx_broker = amqp://st:pw@h:5672"); },
                    {"cfx_broker = amqp://st:****@h:5672", "a password in the URL"}},
        BrokenStart{"NoWorkbook",
                    [](const auto& w) { fs::remove(w.path() / "config" / "Threshold.xlsx"); },
                    {"Threshold.xlsx"}},
        BrokenStart{"ChipTypeTypo",
                    [](const auto& w) { edit_dut(w, "chip_type = KAV200-L7A", "chip_type = KAV200-L7Z"); },
                    {"chip_type 'KAV200-L7Z'", "part table"}},
        BrokenStart{"NoSystemSettings",
                    [](const auto& w) { fs::remove(w.path() / "config" / ".sys_config" / ".sys_settings.conf"); },
                    {"[KAV200-L7]", ".sys_settings.conf", "missing"}},
        BrokenStart{"NoFamilySection",
                    [](const auto& w) { edit_sys(w, "[KAV200-L7]", "[KAV200-LX]"); },
                    {"no section [KAV200-L7]", ".sys_settings.conf"}},
        BrokenStart{"NoRamImage",
                    [](const auto& w) { fs::remove(w.path() / kL7Image); },
                    {kL7Image, "signal_bin_path_40m", "no such file"}},
        BrokenStart{"RamImageOfAnotherFamily",
                    [](const auto& w) {
                      // The file keeps the expected name and gets another family's content, so a
                      // check of the path alone would let it through. copy_file refuses an
                      // existing target unless told to overwrite it.
                      fs::copy_file(w.image_path("KAV200", 40), w.path() / kL7Image,
                                    fs::copy_options::overwrite_existing);
                    },
                    {kL7Image, "family kav200, not kav200l7"}},
        BrokenStart{"BatchOutsideTheWorkingDirectory",
                    [](const auto& w) { edit_dut(w, "batch_sid = B01", "batch_sid = a/../../../x"); },
                    {"batch_sid", "a/../../../x", "path separator"}},
        BrokenStart{
            "NoConfigFolder", [](const auto& w) { fs::remove_all(w.path() / "config"); }, {"no folder config/"}},
        BrokenStart{"EmptyConfigFolder",
                    [](const auto& w) {
                      // Leaves the folder in place but empty, which has to give a different
                      // message from a folder that is missing.
                      fs::remove_all(w.path() / "config");
                      fs::create_directory(w.path() / "config");
                    },
                    {"config/ holds neither dutConfig nor .sys_config/.sys_settings.conf"}}),
    [](const testing::TestParamInfo<BrokenStart>& info) { return info.param.name; });

TEST(StationStartupService, AnAddressInUseStopsTheStart) {
  // Port 0 lets the system pick a free port. The server keeps listening until the test ends, so
  // the program started below finds the address taken.
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress("127.0.0.1"), 0));
  const std::string port = std::to_string(taken.serverPort());
  testrig::StationWorkdir workdir("KAV200-L7A");
  workdir.status_service(true, port);
  workdir.write();
  testsupport::RunLimits limits;
  limits.time = 60s;
  limits.working_directory = workdir.path().string();
  const auto result = testsupport::run_process(KAV_STATION_PATH, {"-platform", "offscreen"}, limits);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("kav-station: cannot start: status service: cannot listen on 127.0.0.1:" + port),
            std::string::npos)
      << result.err;
}

// The box the program shows where a screen is: the same words, no icon,
// "!!!", four blanks at the end; the process ends once it is closed.
TEST(StationStartupBox, SaysTheSameAsTheConsoleLine) {
  std::vector<std::string> texts;
  // Starts with a value other than the expected NoIcon, so the check at the end cannot pass
  // without a box having been read.
  QMessageBox::Icon icon = QMessageBox::Question;
  QString title;
  QTimer operator_at_box;
  // The box is modal and holds up the call that shows it, so the operator's part is played by a
  // timer that fires in the box's own event loop. It must be running before that call.
  QObject::connect(&operator_at_box, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Ticks that come before the box is on screen do nothing; a later one will find it.
    if (!box || !box->isVisible()) return;
    // Collected in a list, so a second box would show up as a second entry.
    texts.push_back(box->text().toStdString());
    icon = box->icon();
    title = box->windowTitle();
    // Closes the box, which lets the blocked call return to the test.
    box->accept();
  });
  operator_at_box.start(5);
  std::ostringstream err;
  console::tell_startup_failure("chip_type 'KAV200-L7Z' in section [chip_conf] is not in the part table", err, true);
  EXPECT_EQ(err.str(),
            "kav-station: cannot start: chip_type 'KAV200-L7Z' in section [chip_conf] is not in the part table\n");
  // Unlike the console line, the box has no colon after the program's name and no line end.
  EXPECT_EQ(texts, std::vector<std::string>{"kav-station cannot start: chip_type 'KAV200-L7Z' in section "
                                            "[chip_conf] is not in the part table    "});
  EXPECT_EQ(title, "!!!");
  EXPECT_EQ(icon, QMessageBox::NoIcon);
}

// A slot that cannot be built says why on its pane and in a box, and its
// START stays usable; the other slots are untouched.
class SlotThatCannotStart : public testing::Test {
 protected:
  SlotThatCannotStart() : workdir_("KAV200-L7A") {}
  // Clears the status variables so that values of an earlier test do not carry over, then writes
  // an unbroken configuration. ParameterErrorsShowTheirReason also calls this between its cases.
  void SetUp() override {
    status::globalvar::clear();
    workdir_.write();
  }

  // Kept apart from SetUp so that a test can damage the configuration before the window reads it.
  console::FactoryToolUI& open_window() {
    window_ = std::make_unique<console::FactoryToolUI>(workdir_.path());
    return *window_;
  }
  QPushButton* start(int n) { return window_->findChild<QPushButton*>("pbStart" + QString::number(n)); }
  // The pane is redrawn at intervals, so new text is not there at once. Pending events are handled
  // first, then three redraw periods are waited out before reading.
  std::string pane_text(int n) {
    QApplication::processEvents();
    QTest::qWait(console::FactoryToolUI::kPaneRedrawMs * 3);
    return window_->findChild<QPlainTextEdit*>("tbLog" + QString::number(n))->toPlainText().toStdString();
  }
  // Presses START n and gives what the operator saw: the pane and the boxes.
  std::pair<std::string, std::vector<std::string>> press_start(int n) {
    // Must exist before the click so that it sees the box; it is given no answers because no
    // dialog is expected.
    windowrig::OperatorAtDialogs op({});
    start(n)->click();
    // The box may appear after click() has returned, so it is waited for, up to five seconds.
    EXPECT_TRUE(windowrig::wait_until([&] { return !op.boxes().empty(); }, 5s)) << "no box";
    // A failed start must leave no thread behind, and the button below must be enabled and not
    // stuck down, so that the operator can try again.
    EXPECT_EQ(window_->slot_thread(n), nullptr);
    EXPECT_TRUE(start(n)->isEnabled());
    EXPECT_FALSE(start(n)->isDown());
    // Braces evaluate from left to right: the pane is read first, with its waiting time, so a
    // second box that turns up meanwhile is still in the list.
    return {pane_text(n), op.boxes()};
  }

  // Members are destroyed in reverse order, so the window goes first, while its directory and the
  // capture of its output still exist.
  testrig::StationWorkdir workdir_;
  testsupport::PrintCapture console_;
  std::unique_ptr<console::FactoryToolUI> window_;
};

TEST_F(SlotThatCannotStart, ParameterErrorsShowTheirReason) {
  const struct {
    const char* from;
    const char* to;
    const char* reason;
  } cases[] = {
      {"batch_sid = B01\n", "", "no key batch_sid in section [common_conf]"},
      {"rate1 = 115200\n", "rate1 = fast\n", "rate1 in section [DUT1]: 'fast' is not an integer"},
      {"rate1 = 115200\n", "rate1 = [state]pass\n", "rate1 in section [DUT1]: '[state]pass' is not an integer"},
  };
  for (const auto& c : cases) {
    // Puts the unbroken configuration back. Otherwise the batch_sid removed by the first case
    // would still be the reason given in the second.
    SetUp();
    edit_dut(workdir_, c.from, c.to);
    open_window();
    const auto [pane, boxes] = press_start(1);
    const std::string reason = std::string("dutconfig or testflow error: ") + c.reason;
    EXPECT_NE(pane.find("cannot start: " + reason), std::string::npos) << pane;
    // Comparing with a list of one also proves that there was a single box.
    EXPECT_EQ(boxes, std::vector<std::string>{"DUT1 cannot start: " + reason + "    "});
    // Matters most for the value "[state]pass": its reason is written to the pane, and the quoted
    // text must not be taken for a change of state.
    EXPECT_EQ(window_->findChild<QLineEdit*>("leStatus1")->text(), "IDLE") << "a quoted value is no state line";
    // The window is closed before the next round writes its directory anew.
    window_.reset();
  }
}

TEST_F(SlotThatCannotStart, MissingDutSectionStartsTheStationAndItsSlotSaysWhy) {
  // Renaming the section makes DUT3 missing while the rest of the file stays valid.
  edit_dut(workdir_, "[DUT3]", "[OLD3]");
  open_window();
  // Taken before START is pressed, so these messages come from opening the window, which must
  // succeed all the same.
  const std::string console = console_.text();
  EXPECT_NE(console.find("no section [DUT3]"), std::string::npos) << console;
  EXPECT_NE(console.find("load to config file fail\n"), std::string::npos) << console;
  const auto [pane, boxes] = press_start(3);
  EXPECT_NE(pane.find("cannot start: dutconfig or testflow error: no section [DUT3] in the configuration"),
            std::string::npos)
      << pane;
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(pane_text(2), "") << "another slot's pane";
}

// A batch edited by hand and read in by the Dut Config APPLY never reaches a
// file name: the next START refuses it, naming the key.
TEST_F(SlotThatCannotStart, BatchReadInByApplyIsRefusedAtTheStart) {
  console::FactoryToolUI& w = open_window();
  // Edited after the window has opened with B01, so the new value can reach it through APPLY
  // alone. The escaped text stands for ..\..\x in the file.
  edit_dut(workdir_, "batch_sid = B01", "batch_sid = ..\\..\\x");
  {
    // Answers the code dialog that APPLY raises. The block ends its life before press_start sets
    // up an operator of its own.
    windowrig::OperatorAtDialogs op({windowrig::OperatorAtDialogs::Answer::right_code});
    w.dut_config_tab()->apply_button()->click();
    ASSERT_EQ(op.dialogs(), 1);
  }
  // Slot 2 stands for the rest here: batch_sid is in the common section, not in one of a slot.
  const auto [pane, boxes] = press_start(2);
  EXPECT_NE(pane.find("batch_sid in section [common_conf]: '..\\..\\x' cannot be part of a file name"),
            std::string::npos)
      << pane;
  // The refusal must come before anything is written, so not even the folder for the logs may
  // exist.
  EXPECT_FALSE(fs::exists(workdir_.path() / "logs"));
}

// Starting a slot that cannot start again, as a remote controller may every
// second, keeps one box, not a stack of them.
TEST_F(SlotThatCannotStart, RepeatedStartsShareOneBox) {
  edit_dut(workdir_, "[DUT4]", "[OLD4]");
  console::FactoryToolUI& w = open_window();
  // No events are handled between the clicks, so the starts follow each other faster than an
  // operator could make them.
  for (int i = 0; i < 3; ++i) start(4)->click();
  QApplication::processEvents();
  int shown = 0;
  // Counts the boxes on screen, since findChildren also returns hidden ones.
  for (QMessageBox* box : w.findChildren<QMessageBox*>()) shown += box->isVisible() ? 1 : 0;
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(start(4)->isEnabled());
}

}  // namespace
