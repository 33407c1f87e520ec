// The main window offscreen: start-up, routing, the slot buttons against
// emulated modules, the Log menu, the Dut Config and Test Flow APPLY.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "console/dut_config_tab.h"
#include "console/pane_feed.h"
#include "console/print_sink.h"
#include "console/station_results.h"
#include "console/testflow_tab.h"
#include "console/threshold_tab.h"
#include "console/yield_tab.h"
#include "engine/kav_test.h"
#include "engine/test_params.h"
#include "modsim/scenario.h"
#include "results/record_writer.h"
#include "results/results_store.h"
#include "results/results_url.h"
#include "results/test_record.h"
#include "status/globalvar.h"
#include "support/emulated_line.h"
#include "support/print_capture.h"
#include "support/status_client.h"
#include "window_rig.h"

namespace {

using namespace std::chrono_literals;
using console::FactoryToolUI;
using windowrig::OperatorAtDialogs;
using windowrig::wait_until;
using Answer = OperatorAtDialogs::Answer;
namespace fs = std::filesystem;

// Style sheets are compared as whole strings, so spacing and order count as well as the colours.
const QString kIdleStyle = "background-color: rgb(0, 170, 255); color: rgb(255, 255, 255);";

modsim::ModuleSpec module_in(int slot, int index = 1) {
  return modsim::default_module("KAV200-L7", "KAV200-L7A", slot, index);
}

// A station working directory and its window, started as the station starts.
class WindowTest : public testing::Test {
 protected:
  // googletest builds the fixture without arguments, so the part needs a default.
  explicit WindowTest(std::string part = "KAV200-L7A") : workdir_(std::move(part)) {}

  void SetUp() override {
    // a fresh process's store for every window
    status::globalvar::clear();
    // Puts the default configuration on disk. A test that changes settings on `workdir_` has to
    // call write() again before it opens the window.
    workdir_.write();
  }

  // Kept apart from SetUp() because the window reads its configuration while it is built, so a
  // test must be able to change the files first.
  FactoryToolUI& open_window() {
    window_ = std::make_unique<FactoryToolUI>(workdir_.path());
    return *window_;
  }
  FactoryToolUI& window() { return *window_; }
  // The slot widgets are found by object name, "tbLog1" to "tbLog4" here; a number outside 1 to 4
  // gives null.
  QPlainTextEdit* pane(int n) { return window_->findChild<QPlainTextEdit*>("tbLog" + QString::number(n)); }
  QLineEdit* status(int n) { return window_->findChild<QLineEdit*>("leStatus" + QString::number(n)); }
  QLabel* mac(int n) { return window_->findChild<QLabel*>("lbMAC" + QString::number(n)); }
  QPushButton* start(int n) { return window_->findChild<QPushButton*>("pbStart" + QString::number(n)); }
  QPushButton* stop(int n) { return window_->findChild<QPushButton*>("pbStop" + QString::number(n)); }
  // The pane's text once the waiting lines were drawn.
  std::string pane_text(int n) {
    // Lines are collected and drawn on a timer, so the text is read only after pending events were
    // handled and three redraw periods have passed.
    QApplication::processEvents();
    QTest::qWait(FactoryToolUI::kPaneRedrawMs * 3);
    return pane(n)->toPlainText().toStdString();
  }
  // Sends a line as a slot would; the pane pointer is what tells the window which slot it belongs
  // to.
  void route(int n, const std::string& line) { window_->signal_print_log(pane(n), QString::fromStdString(line), ""); }

  testrig::StationWorkdir workdir_;
  testsupport::PrintCapture console_;
  // Declared last so that the window is destroyed before the working directory and the print
  // capture.
  std::unique_ptr<FactoryToolUI> window_;
};

// --- start-up

TEST_F(WindowTest, StartUpShowsTheConfigurationAndIdleSlots) {
  workdir_.auto_start(true);
  workdir_.write();
  FactoryToolUI& w = open_window();
  EXPECT_EQ(w.windowTitle(), "customer_test_tool_v1.0.3");
  EXPECT_EQ(w.tabs()->currentIndex(), 0);
  auto* local = w.statusBar()->findChild<QLabel*>();
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->text(), "local");
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(status(n)->text(), "IDLE");
    EXPECT_EQ(status(n)->styleSheet(), kIdleStyle);
    EXPECT_EQ(mac(n)->text(), "");
    EXPECT_TRUE(start(n)->isEnabled());
  }
  EXPECT_EQ(windowrig::named<QLabel>(w, "lbChipType")->text(), "KAV200-L7A");
  EXPECT_EQ(w.dut_config_tab()->chip_type()->currentText(), "KAV200-L7A");
  EXPECT_EQ(windowrig::named<QLabel>(w, "lbAutoStart")->text(), "ON");
  EXPECT_TRUE(w.dut_config_tab()->auto_start()->isChecked());
  // Passed modules over tested modules, both zero before the first start.
  EXPECT_EQ(windowrig::named<QLabel>(w, "lbTotalStatus")->text(), "0/0");
  EXPECT_EQ(w.dut_config_tab()->port(1, 1)->currentText(), "COM1");
  EXPECT_EQ(w.dut_config_tab()->rate(3, 2)->currentText(), "115200");
  // The window is never shown, so isVisible() would be false for every field; isHidden() tells
  // whether this one was hidden on purpose.
  EXPECT_TRUE(w.dut_config_tab()->custom_rate(3, 2)->isHidden());
  // The address is read from the configuration even though the service is switched off.
  EXPECT_EQ(w.status_service_enable(), 0);
  EXPECT_EQ(w.status_service_ip(), "127.0.0.1");
  EXPECT_EQ(w.status_service_port(), "7100");
  // the threshold table holds the first sheet: the rows of the shared limits
  EXPECT_GT(w.threshold_tab()->table()->rowCount(), 9);
  // A cell that was never filled has no item, so this is checked before the item is used.
  ASSERT_NE(w.threshold_tab()->table()->item(0, 0), nullptr);
  EXPECT_FALSE(w.threshold_tab()->table()->item(0, 0)->text().isEmpty());
  EXPECT_FALSE(w.threshold_tab()->table()->item(0, 0)->flags() & Qt::ItemIsEditable);
  // the test flow file was rewritten and the tree shows it
  EXPECT_TRUE(fs::exists(workdir_.path() / "config" / "testFlow"));
  // The temporary file must not be left behind once the flow file is in place.
  EXPECT_FALSE(fs::exists(workdir_.path() / "config" / "tmp_testFlow"));
  ASSERT_EQ(w.testflow_tab()->tree()->topLevelItemCount(), 3);
  EXPECT_EQ(w.testflow_tab()->tree()->topLevelItem(0)->text(0), "RF_TEST");
  EXPECT_EQ(w.testflow_tab()->tree()->topLevelItem(0)->checkState(0), Qt::Checked);
}

TEST_F(WindowTest, RatesOutsideTheListShowInTheCustomField) {
  std::string dut = workdir_.read("config/dutConfig");
  // Replaces the 14 characters of the first "rate1 = 115200", which belongs to slot 1. The
  // upper-case key must still be found, and 460800 is not in the list of rates.
  dut = dut.replace(dut.find("rate1 = 115200"), 14, "RATE1 = 460800");
  common::write_file((workdir_.path() / "config" / "dutConfig").string(), dut);
  FactoryToolUI& w = open_window();
  EXPECT_EQ(w.dut_config_tab()->rate(1, 1)->currentText(), "custom");
  EXPECT_FALSE(w.dut_config_tab()->custom_rate(1, 1)->isHidden());
  EXPECT_EQ(w.dut_config_tab()->custom_rate(1, 1)->text(), "460800");
  // the operator picks a listed rate: the field goes
  w.dut_config_tab()->rate(1, 1)->setCurrentText("115200");
  // Choosing an entry shows or hides the field at once, without APPLY.
  EXPECT_TRUE(w.dut_config_tab()->custom_rate(1, 1)->isHidden());
  w.dut_config_tab()->rate(1, 1)->setCurrentText("custom");
  EXPECT_FALSE(w.dut_config_tab()->custom_rate(1, 1)->isHidden());
}

TEST_F(WindowTest, ConfiguredChipTypeOutsideTheListSelectsTheLastEntry) {
  std::string dut = workdir_.read("config/dutConfig");
  // Only the case differs from a listed part, and the list is matched exactly, so the last entry
  // is selected while the label keeps the configured text.
  dut = dut.replace(dut.find("chip_type = KAV200-L7A"), 22, "chip_type = kav200-l7a");
  common::write_file((workdir_.path() / "config" / "dutConfig").string(), dut);
  FactoryToolUI& w = open_window();
  EXPECT_EQ(w.dut_config_tab()->chip_type()->currentText(), "KAV200-T9C");
  EXPECT_EQ(windowrig::named<QLabel>(w, "lbChipType")->text(), "kav200-l7a");
  // the table upper-cases the part, so it still finds the workbook
  EXPECT_GT(w.threshold_tab()->table()->rowCount(), 9);
}

// --- routing of slot lines

TEST_F(WindowTest, StateWordsSetTheStatusFieldAndOrdinaryLinesTheirPane) {
  // One state line with the field text and colours it must give; white text is the default because
  // only RUN differs.
  struct Case {
    std::string line;
    std::string text;
    std::string background;
    std::string colour = "rgb(255, 255, 255)";
  };
  const std::vector<Case> cases{
      {"[12:01][state]sync", "SYNC", "rgb(0, 170, 255)"},
      // dark text on the yellow, where white can hardly be read
      {"[12:01][state]run", "RUN", "rgb(255, 255, 0)", "rgb(0, 0, 0)"},
      {"[12:01][state]loading", "Loading", "rgb(0, 128, 0)"},
      {"[12:01][state]pass", "PASS", "rgb(0, 170, 0)"},
      {"[12:01][state]fail", "FAIL", "rgb(255, 0, 0)"},
      {"[12:01][state]idle clear", "IDLE", "rgb(0, 170, 255)"},
  };
  open_window();
  for (const Case& c : cases) {
    route(2, c.line);
    EXPECT_EQ(status(2)->text().toStdString(), c.text) << c.line;
    // The whole style is built from the two colours, so a missing or extra rule fails as well.
    EXPECT_EQ(status(2)->styleSheet().toStdString(), "background-color: " + c.background + "; color: " + c.colour + ";")
        << c.line;
  }
  EXPECT_EQ(pane_text(2), "") << "state lines are not shown";

  route(2, "[12:01][state]pass");
  // The state words appear without the [state] tag, so the line goes to the pane and the field
  // keeps PASS.
  route(2, "[12:01]sync pass fail run: an ordinary line");
  // Tagged but not a known word: it changes no field and is not shown either.
  route(2, "[12:01][state]nothing known");
  EXPECT_EQ(status(2)->text(), "PASS");
  EXPECT_EQ(pane_text(2), "[12:01]sync pass fail run: an ordinary line");
  // Disabled by hand, since no test is running here, so that the "finish btn up" line has
  // something to undo.
  start(2)->setEnabled(false);
  route(2, "[12:01][state]finish btn up");
  EXPECT_TRUE(start(2)->isEnabled());
  EXPECT_EQ(status(2)->text(), "PASS");
  EXPECT_EQ(status(1)->text(), "IDLE") << "another slot's field is untouched";
}

TEST_F(WindowTest, MacLineIsShownAndSetsTheLabelAndIdleClearsBoth) {
  open_window();
  route(3, "[00:05][mac] mac is:  <a> aabbccddeeff");
  // Only the word after the marker goes into the label, while the pane keeps the whole line.
  EXPECT_EQ(mac(3)->text(), "aabbccddeeff");
  EXPECT_EQ(pane_text(3), "[00:05][mac] mac is:  <a> aabbccddeeff") << "shown as plain text";
  // This line is still waiting when the idle line arrives. Clearing has to drop the waiting lines
  // too, or it would turn up in the empty pane.
  route(3, "[00:06]waiting, not drawn yet");
  route(3, "[00:06][state]idle clear");
  EXPECT_EQ(mac(3)->text(), "");
  EXPECT_EQ(pane_text(3), "");
}

TEST_F(WindowTest, PaneKeepsItsNewestLinesOnly) {
  using console::PaneFeed;
  open_window();
  int next = 0;
  // The numbering goes on across calls, so a line's number is also its position in everything
  // printed so far.
  auto print = [&](int lines) {
    for (int i = 0; i < lines; ++i) route(1, "line " + std::to_string(next++));
  };
  print(PaneFeed::kMaxLines);
  // Draws the first batch before the next is sent, so the two are not handled as one burst.
  pane_text(1);
  print(PaneFeed::kTrimLines);
  EXPECT_EQ(pane_text(1).substr(0, 7), "line 0\n");
  // The pane may grow kTrimLines beyond its limit before anything is cut, which saves trimming on
  // every line.
  EXPECT_EQ(pane(1)->document()->blockCount(), PaneFeed::kMaxLines + PaneFeed::kTrimLines);
  print(1);
  EXPECT_EQ(pane_text(1).substr(0, 10), "line 1001\n") << "trimmed to the newest lines";
  EXPECT_EQ(pane(1)->document()->blockCount(), PaneFeed::kMaxLines);
  // a burst larger than the pane keeps its newest lines
  print(3 * PaneFeed::kMaxLines);
  const std::string text = pane_text(1);
  EXPECT_EQ(pane(1)->document()->blockCount(), PaneFeed::kMaxLines);
  // `next` is one past the last number printed, so the oldest line kept is `next` less kMaxLines.
  EXPECT_EQ(text.substr(0, text.find('\n')), "line " + std::to_string(next - PaneFeed::kMaxLines));
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "line " + std::to_string(next - 1));
}

TEST_F(WindowTest, TotalStatusCountsTestedModulesNotEmptySlots) {
  FactoryToolUI& w = open_window();
  route(1, "[00:01][state]idle clear");
  route(1, "[00:02][state]pass");
  route(2, "[00:02][state]idle clear");
  route(2, "[00:03][state]fail");
  route(3, "[00:03][state]idle clear");
  // The sync failure marks slot 3 as empty, so the fail that follows it is not counted: one pass
  // of two tested modules.
  route(3, "[00:04]--<sync fail>--");
  route(3, "[00:05][state]fail");
  EXPECT_EQ(windowrig::named<QLabel>(w, "lbTotalStatus")->text(), "1/2");
}

TEST_F(WindowTest, PrintSinkPutsMinutesAndSecondsInFront) {
  FactoryToolUI& w = open_window();
  QSignalSpy printed(&w, &FactoryToolUI::SIGNAL_PRINT);
  console::_Print sink(w, pane(4));
  sink.write("hello", "err");
  ASSERT_EQ(printed.count(), 1);
  const QString line = printed.at(0).at(1).toString();
  // The sink uses the current time, so only the form of the prefix can be checked.
  EXPECT_TRUE(QRegularExpression(R"(^\[\d\d:\d\d\]hello$)").match(line).hasMatch()) << line.toStdString();
  EXPECT_EQ(printed.at(0).at(0).value<QPlainTextEdit*>(), pane(4));
  EXPECT_EQ(printed.at(0).at(2).toString(), "err");
}

// --- slots against emulated modules

TEST_F(WindowTest, StartShowsEveryStateOfAPassingTestAndTheMac) {
  // The emulated line comes first because its port has to be in the configuration before the
  // window reads it.
  testrig::EmulatedLine line(modsim::SlotSpec{{module_in(1)}});
  workdir_.slot(1, {line.port()});
  workdir_.write();
  FactoryToolUI& w = open_window();
  std::vector<std::string> states;
  // blank, so that the thread's own idle line shows as a change
  status(1)->clear();
  QObject watching;  // goes before `states`: the window's stop at the end is not recorded
  QObject::connect(status(1), &QLineEdit::textChanged, &watching,
                   [&](const QString& text) { states.push_back(text.toStdString()); });

  start(1)->click();
  EXPECT_FALSE(start(1)->isEnabled());
  // The button looks pressed for as long as the test runs.
  EXPECT_TRUE(start(1)->isDown());
  // The button is enabled again at the end of a test, which makes it the sign to wait for.
  ASSERT_TRUE(wait_until([&] { return start(1)->isEnabled(); }, 60s)) << pane_text(1);
  // textChanged fires only when the text differs, so each state is listed once, in the order the
  // operator sees it.
  EXPECT_EQ(states, (std::vector<std::string>{"IDLE", "SYNC", "Loading", "RUN", "PASS"}));
  EXPECT_EQ(status(1)->text(), "PASS");
  const std::string mac_text = mac(1)->text().toStdString();
  EXPECT_EQ(mac_text.size(), 12u);
  // All zeros is what STOP writes into the label, not an address read from a module.
  EXPECT_NE(mac_text, "000000000000");
  EXPECT_NE(pane_text(1).find(mac_text), std::string::npos);
  // the pane's lines are lower-cased; the store has the MAC as the chip gave it
  EXPECT_EQ(QString::fromStdString(status::globalvar::get_value("kav_mac1").get<std::string>()).toLower(),
            mac(1)->text());
  EXPECT_EQ(windowrig::named<QLabel>(w, "lbTotalStatus")->text(), "1/1");
  EXPECT_FALSE(start(1)->isDown());
}

// The module's record carries the serial number a client left in the status
// store for the slot before the start, reaches the station's database and
// the Yield tab.
TEST_F(WindowTest, RecordCarriesTheSerialNumberAndReachesTheDatabaseAndTheYieldTab) {
  testrig::EmulatedLine line(modsim::SlotSpec{{module_in(1)}});
  workdir_.slot(1, {line.port()});
  workdir_.write();
  FactoryToolUI& w = open_window();
  // Set before the start so that the new test finds it, and after SetUp(), which empties the
  // store.
  status::globalvar::set_value("sn_dut1", {{"sn", "A-17"}});
  start(1)->click();
  ASSERT_TRUE(wait_until([&] { return start(1)->isEnabled(); }, 60s)) << pane_text(1);
  ASSERT_EQ(status(1)->text(), "PASS");

  std::vector<fs::path> records;
  for (const auto& entry : fs::directory_iterator(workdir_.path() / "record")) records.push_back(entry.path());
  // One test of one module writes exactly one record file.
  ASSERT_EQ(records.size(), 1u);
  const results::TestRecord record = results::read_record_file(records[0].string());
  EXPECT_EQ(record.serial_number.dump(), R"({"sn":"A-17"})");
  EXPECT_EQ(record.verdict, results::Verdict::pass);

  // Records reach the database in the background, so the query has to wait until the writer is
  // done.
  ASSERT_TRUE(w.station_results().writer().wait_idle(10s));
  results::ResultsStore store(
      results::parse_results_url("sqlite:" + (workdir_.path() / "results" / "results.db").string()));
  QSqlQuery rows = store.query("SELECT verdict, serial_number FROM records");
  store.run(rows);
  ASSERT_TRUE(rows.next());
  EXPECT_EQ(rows.value(0).toString(), "PASS");
  // A second row would mean that the same record was stored twice.
  EXPECT_FALSE(rows.next());

  console::YieldTab* yield = w.yield_tab();
  // The tab is asked to read the database again, as it was filled before this record existed.
  yield->refresh();
  QStringList cells;
  for (int column = 0; column < yield->table()->columnCount(); ++column)
    cells << yield->table()->item(0, column)->text();
  EXPECT_EQ(cells, (QStringList{"KAV200-L7", "all", "1", "1", "100.0 %", "0"}));
  EXPECT_EQ(yield->table()->rowCount(), 2);  // the family, then its slot
}

TEST_F(WindowTest, StopDuringTheLoadEndsInIdleAndStartWorksAgainOnceTheThreadEnded) {
  modsim::ModuleSpec module = module_in(1);
  // The paced line and the low load rate keep the slot in Loading long enough to press STOP in the
  // middle of it.
  testrig::EmulatedLine line(modsim::SlotSpec{{module}}, /*paced=*/true);
  workdir_.slot(1, {line.port()});
  workdir_.image_segments({0x10000});
  workdir_.load_ram_baud(115200);
  workdir_.write();
  FactoryToolUI& w = open_window();
  start(1)->click();
  ASSERT_TRUE(wait_until([&] { return status(1)->text() == "Loading"; }, 30s)) << pane_text(1);

  stop(1)->click();
  // Checked without waiting: the field must be idle when the click returns, though the thread may
  // still be running.
  EXPECT_EQ(status(1)->text(), "IDLE");
  EXPECT_EQ(mac(1)->text(), "") << "the idle line cleared the zeros STOP put there";
  EXPECT_TRUE(start(1)->isEnabled());
  // Kept to tell later whether START made a new thread or left the old one in place.
  engine::kav_testThread* stopped = w.slot_thread(1);
  // START while the stopped thread still winds down does nothing
  if (stopped->isRunning()) {
    start(1)->click();
    EXPECT_EQ(w.slot_thread(1), stopped);
  }
  // The next START has an effect only once this thread has ended, so the test waits for it here.
  ASSERT_TRUE(stopped->wait(static_cast<unsigned long>(testsupport::within(30s).count())));
  start(1)->click();
  EXPECT_NE(w.slot_thread(1), stopped) << "a new thread once the old one ended";
  // Ends the second test as well, so that no load is still going when the emulated line is
  // destroyed.
  stop(1)->click();
}

TEST_F(WindowTest, EachSlotThreadGetsItsOwnSlotNumber) {
  FactoryToolUI& w = open_window();
  // the ports lead nowhere: the threads end by themselves
  start(1)->click();
  start(2)->click();
  // Both threads are checked before use, as a slot that could not be built has none.
  ASSERT_NE(w.slot_thread(1), nullptr);
  ASSERT_NE(w.slot_thread(2), nullptr);
  EXPECT_EQ(w.slot_thread(1)->params().slot_num, "1");
  EXPECT_EQ(w.slot_thread(2)->params().slot_num, "2");
  // Lets both threads finish before the window is destroyed.
  ASSERT_TRUE(wait_until([&] { return start(1)->isEnabled() && start(2)->isEnabled(); }, 30s));
}

TEST_F(WindowTest, AllStartSkipsRunningSlotsAndAllStopZerosEveryMac) {
  // Held by pointer so that each line stays at one address while the vector grows.
  std::vector<std::unique_ptr<testrig::EmulatedLine>> lines;
  for (int n = 1; n <= 4; ++n) {
    lines.push_back(std::make_unique<testrig::EmulatedLine>(modsim::SlotSpec{{module_in(n)}}, true));
    workdir_.slot(n, {lines.back()->port()});
  }
  workdir_.write();
  FactoryToolUI& w = open_window();
  // Slots 1 and 3 run already, so ALL START has only 2 and 4 left to start.
  start(1)->click();
  start(3)->click();
  engine::kav_testThread* first = w.slot_thread(1);
  engine::kav_testThread* third = w.slot_thread(3);
  QElapsedTimer clock;
  clock.start();
  w.slots_tab()->all_start()->click();
  // Two pauses of 100 ms make 200; the bound is a little lower to allow for timer rounding.
  EXPECT_GE(clock.elapsed(), 190) << "two slots started, 100 ms apart";
  // The same pointer means that the running test was left alone and not replaced.
  EXPECT_EQ(w.slot_thread(1), first);
  EXPECT_EQ(w.slot_thread(3), third);
  ASSERT_NE(w.slot_thread(2), nullptr);
  ASSERT_NE(w.slot_thread(4), nullptr);
  for (int n = 1; n <= 4; ++n) EXPECT_FALSE(start(n)->isEnabled()) << n;

  w.slots_tab()->all_stop()->click();
  for (int n = 1; n <= 4; ++n) {
    // Here the zeros stay in the label, unlike after a single STOP during the load, where the idle
    // line cleared them.
    EXPECT_EQ(mac(n)->text(), "000000000000") << n;
    EXPECT_EQ(status(n)->text(), "IDLE") << n;
  }
  // The lines are locals and go before the window does, so every thread has to be finished with
  // its port by then.
  for (int n = 1; n <= 4; ++n) {
    EXPECT_TRUE(w.slot_thread(n)->wait(static_cast<unsigned long>(testsupport::within(30s).count()))) << n;
  }
}

TEST_F(WindowTest, StopOnASlotThatNeverRanOnlyZerosItsMac) {
  open_window();
  // There is no thread to stop, so no idle line follows and the zeros remain in the label.
  stop(2)->click();
  EXPECT_EQ(mac(2)->text(), "000000000000");
  EXPECT_EQ(status(2)->text(), "IDLE");
  EXPECT_EQ(window().slot_thread(2), nullptr);
}

TEST_F(WindowTest, StartOfASlotThatCannotBeBuiltLeavesItsButtonUsable) {
  // a chip type without a downloader: no thread can be built
  std::string dut = workdir_.read("config/dutConfig");
  // A rate that is not a number makes the construction of the slot's thread fail.
  dut = dut.replace(dut.find("rate1 = 115200"), 14, "rate1 = fast");
  common::write_file((workdir_.path() / "config" / "dutConfig").string(), dut);
  FactoryToolUI& w = open_window();
  start(1)->click();
  EXPECT_EQ(w.slot_thread(1), nullptr);
  // A failed start must not leave the button disabled or pressed, because no thread will ever
  // release it.
  EXPECT_TRUE(start(1)->isEnabled());
  EXPECT_FALSE(start(1)->isDown());
}

// --- the Log menu

TEST_F(WindowTest, LogMenuHandsTheOpenerAnAbsoluteFileUrlOrSaysErrorPath) {
  testrig::EmulatedLine line(modsim::SlotSpec{{module_in(1)}});
  workdir_.slot(1, {line.port()});
  workdir_.write();
  // the station runs in its working directory, named relatively: "."
  window_ = std::make_unique<FactoryToolUI>(fs::relative(workdir_.path()));
  FactoryToolUI& w = window();
  // Stands in for the desktop: each URL is recorded, and `opener_opens` decides whether opening it
  // succeeds.
  std::vector<QUrl> opened;
  bool opener_opens = true;
  w.set_file_opener([&](const QUrl& url) {
    opened.push_back(url);
    return opener_opens;
  });
  {
    // No verification dialog is expected, so there are no answers; the object only notes the
    // message boxes until its block ends.
    OperatorAtDialogs op({});
    windowrig::named<QAction>(w, "maLog1")->trigger();
    EXPECT_EQ(op.boxes(), std::vector<std::string>{"error path    "}) << "a slot that never ran";
  }
  EXPECT_NE(console_.text().find("error path\n"), std::string::npos);
  EXPECT_TRUE(opened.empty());
  // There are four slots, so 5 gives an error on the console.
  w.button_pop_log(5);
  EXPECT_NE(console_.text().find("error: get log btn err\n"), std::string::npos);

  start(1)->click();
  ASSERT_TRUE(wait_until([&] { return start(1)->isEnabled(); }, 60s)) << pane_text(1);
  ASSERT_EQ(status(1)->text(), "PASS");
  windowrig::named<QAction>(w, "maLog1")->trigger();
  ASSERT_EQ(opened.size(), 1u);
  const QUrl url = opened[0];
  EXPECT_TRUE(url.isLocalFile()) << url.toString().toStdString();
  const fs::path file = url.toLocalFile().toStdString();
  EXPECT_TRUE(file.is_absolute()) << file;
  EXPECT_EQ(file, file.lexically_normal()) << "no ./ or // in " << file;
  ASSERT_TRUE(fs::is_regular_file(file)) << file;
  // Both paths are resolved first, as a link in the temporary directory would spoil the
  // comparison. A result of 0 from rfind() means that the file path starts with the logs
  // directory, and the added slash keeps a name such as "logs2" from matching.
  EXPECT_EQ(fs::canonical(file).string().rfind(fs::canonical(workdir_.path() / "logs").string() + "/", 0), 0u) << file;
  // The verdict is at the front of the file name once the test has ended.
  EXPECT_EQ(file.filename().string().rfind("PASS_", 0), 0u) << file;

  // a test that has not made its log yet (its port leads nowhere): the
  // working directory
  start(2)->click();
  windowrig::named<QAction>(w, "maLog2")->trigger();
  ASSERT_EQ(opened.size(), 2u);
  // Appending an empty part adds the final separator, which the opened path also has.
  EXPECT_EQ(fs::path(opened[1].toLocalFile().toStdString()), fs::absolute(workdir_.path()) / "");
  ASSERT_TRUE(wait_until([&] { return start(2)->isEnabled(); }, 30s));

  // the desktop cannot open it: the operator is told
  opener_opens = false;
  OperatorAtDialogs op({});
  windowrig::named<QAction>(w, "maLog1")->trigger();
  // The URL was handed over this time too; the box comes from the opener's refusal and not from a
  // missing log.
  EXPECT_EQ(opened.size(), 3u);
  EXPECT_EQ(op.boxes(), std::vector<std::string>{"error path    "});
}

// --- Dut Config APPLY

TEST_F(WindowTest, DutApplyWithTheRightCodeWritesTheTabAndRereadsIt) {
  std::string dut = workdir_.read("config/dutConfig");
  // Adds a comment, an upper-case key and an unknown section to see what a rewrite keeps. "port1 =
  // COM2" is the first port of slot 2.
  dut = "# a comment that goes\n" + dut.replace(dut.find("port1 = COM2"), 12, "PORT1 = COM5") + "[extra]\nKeep = me\n";
  common::write_file((workdir_.path() / "config" / "dutConfig").string(), dut);
  FactoryToolUI& w = open_window();
  EXPECT_EQ(w.dut_config_tab()->port(2, 1)->currentText(), "COM5");
  w.dut_config_tab()->auto_start()->setChecked(true);
  w.dut_config_tab()->chip_type()->setCurrentText("KAV200-L7B");
  w.dut_config_tab()->rate(4, 2)->setCurrentText("custom");
  // The rate is saved from this field because the list stands at "custom".
  w.dut_config_tab()->custom_rate(4, 2)->setText("460800");

  // Has to exist before the click, which does not return until the dialogs have been answered.
  OperatorAtDialogs op({Answer::right_code});
  w.dut_config_tab()->apply_button()->click();
  EXPECT_EQ(op.titles(), std::vector<std::string>{"Verify:"});
  EXPECT_EQ(op.boxes(), std::vector<std::string>{"The DUT config update succ!!    "});
  EXPECT_NE(console_.text().find("verify pass\n"), std::string::npos);
  const std::string written = workdir_.read("config/dutConfig");
  // The file is written from the parsed settings, so comments are lost and keys come out in lower
  // case.
  EXPECT_EQ(written.find("comment"), std::string::npos);
  EXPECT_NE(written.find("[DUT2]\nport1 = COM5\n"), std::string::npos) << written;
  EXPECT_NE(written.find("auto_start = 1\n"), std::string::npos);
  EXPECT_NE(written.find("chip_type = KAV200-L7B\n"), std::string::npos);
  EXPECT_NE(written.find("rate2 = 460800\n"), std::string::npos);
  // A section the tab does not show must survive the rewrite.
  EXPECT_NE(written.find("[extra]\nkeep = me\n"), std::string::npos);
  // The settings in memory and the labels follow the saved file at once, without a restart.
  EXPECT_EQ(w.dut_config().at("chip_conf").at("chip_type"), "KAV200-L7B");
  EXPECT_EQ(windowrig::named<QLabel>(w, "lbChipType")->text(), "KAV200-L7B");
  EXPECT_EQ(windowrig::named<QLabel>(w, "lbAutoStart")->text(), "ON");
}

TEST_F(WindowTest, DutApplyWithAWrongOrCancelledCodeWritesNothing) {
  struct Case {
    Answer answer;
    std::vector<std::string> boxes;
    std::string console;
  };
  const std::vector<Case> cases{
      {Answer::wrong_code, {"verify fail!!    "}, ""},
      {Answer::cancel, {}, "verify cancel\n"},
      {Answer::escape, {}, "verify cancel\n"},
  };
  FactoryToolUI& w = open_window();
  const std::string before = workdir_.read("config/dutConfig");
  for (const Case& c : cases) {
    // Leaves an unsaved change in the tab, so that a write without the right code would alter the
    // file.
    w.dut_config_tab()->auto_start()->setChecked(true);
    OperatorAtDialogs op({c.answer});
    w.dut_config_tab()->apply_button()->click();
    // A wrong code ends the attempt; the operator is not asked a second time.
    EXPECT_EQ(op.dialogs(), 1);
    EXPECT_EQ(op.boxes(), c.boxes);
    if (!c.console.empty()) {
      EXPECT_NE(console_.text().find(c.console), std::string::npos);
    }
    EXPECT_EQ(workdir_.read("config/dutConfig"), before);
  }
}

TEST_F(WindowTest, DutApplyThatCannotWriteAsksAgainUntilCancelled) {
  FactoryToolUI& w = open_window();
  // a directory where the file must go: the save fails
  fs::remove(workdir_.path() / "config" / "dutConfig");
  // A directory cannot be opened as a file for writing, so each save fails even with the right
  // code.
  fs::create_directory(workdir_.path() / "config" / "dutConfig");
  // Two right codes meet two failed saves, each followed by a new question; only the cancel ends
  // the loop.
  OperatorAtDialogs op({Answer::right_code, Answer::right_code, Answer::cancel});
  w.dut_config_tab()->apply_button()->click();
  EXPECT_EQ(op.dialogs(), 3);
  const std::string text = console_.text();
  const auto first = text.find("please input verify Number\n");
  ASSERT_NE(first, std::string::npos);
  // Searching from one past the first match finds a second prompt and not the same one again.
  EXPECT_NE(text.find("please input verify Number\n", first + 1), std::string::npos);
  EXPECT_NE(text.find("verify cancel\n"), std::string::npos);
}

TEST_F(WindowTest, PortRefreshListsTheEnumeratedPortsAndKeepsTheConfiguredOne) {
  FactoryToolUI& w = open_window();
  QStringList ports;
  // The ports differ from machine to machine, so the expected list is built from the same
  // enumeration.
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) ports << info.portName();
  w.dut_config_tab()->combobox_change_port(w.dut_config_tab()->port(1, 1));
  QStringList shown;
  for (int i = 0; i < w.dut_config_tab()->port(1, 1)->count(); ++i)
    shown << w.dut_config_tab()->port(1, 1)->itemText(i);
  QStringList expected = ports;
  // A configured port that is not present goes to the front, so that opening the list does not
  // lose the setting.
  if (!expected.contains("COM1")) expected.prepend("COM1");
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(w.dut_config_tab()->port(1, 1)->currentText(), "COM1");
}

// --- Test Flow APPLY

TEST_F(WindowTest, TestFlowApplySavesTheTreeAndTheSlotsSeeIt) {
  FactoryToolUI& w = open_window();
  QTreeWidgetItem* rf = w.testflow_tab()->tree()->topLevelItem(0);
  QTreeWidgetItem* tx = rf->child(0);
  ASSERT_EQ(tx->text(0), "TX");
  tx->setCheckState(0, Qt::Unchecked);
  // RX and ANALOG are still checked, so the group shows as partial.
  EXPECT_EQ(rf->checkState(0), Qt::PartiallyChecked);
  EXPECT_EQ(std::get<int>(w.test_flow().at("TX")), 2) << "the dictionary waits for APPLY";

  {
    OperatorAtDialogs op({Answer::wrong_code});
    w.testflow_tab()->apply_button()->click();
    // A wrong code leaves the dictionary as it was, while the tree keeps the operator's change for
    // the next attempt.
    EXPECT_EQ(std::get<int>(w.test_flow().at("TX")), 2);
  }
  OperatorAtDialogs op({Answer::right_code});
  w.testflow_tab()->apply_button()->click();
  EXPECT_EQ(op.boxes(), std::vector<std::string>{"The Test Flow update succ!!    "});
  EXPECT_EQ(std::get<int>(w.test_flow().at("TX")), 0);
  EXPECT_EQ(std::get<int>(w.test_flow().at("RF_TEST")), 1);
  const std::string file = workdir_.read("config/testFlow");
  // After the path come the number of children and the state: TX has 0 and 0, RF_TEST has 3 and 1.
  EXPECT_NE(file.find("[0-0-0       $$ 0$$ 0$$ 0$$ TX]"), std::string::npos) << file;
  EXPECT_NE(file.find("[0-0         $$ 3$$ 1$$ 0$$ RF_TEST]"), std::string::npos);

  // a slot built now reads TX off
  start(1)->click();
  ASSERT_NE(w.slot_thread(1), nullptr);
  // The parameters are taken from the dictionary when the thread is built, so the saved change
  // applies from the next start.
  EXPECT_EQ(w.slot_thread(1)->params().en_tx_test, 0);
  ASSERT_TRUE(wait_until([&] { return start(1)->isEnabled(); }, 30s));
}

TEST_F(WindowTest, TestFlowSavedWhileASlotTestsReachesTheSlotWhole) {
  testrig::EmulatedLine line(modsim::SlotSpec{{module_in(1)}});
  workdir_.slot(1, {line.port()});
  // Checked so that the slot gets as far as reading GPIO_TEST_VAL while the saves go on.
  workdir_.flow("GPIO_TEST", 2);
  workdir_.write();
  FactoryToolUI& w = open_window();
  start(1)->click();
  // the slot reads GPIO_TEST_VAL from the current dictionary during its test
  const std::string flow = (workdir_.path() / "config" / "testFlow").string();
  int saves = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        // The condition does the work: every time it is polled it saves the flow again, until the
        // test has ended.
        w.ui_update_testflow(flow, false);
        ++saves;
        return start(1)->isEnabled();
      },
      60s));
  // Makes sure that the saves really overlapped with the test and did not come once at its end.
  EXPECT_GT(saves, 10);
  EXPECT_NE(pane_text(1).find("gpio"), std::string::npos) << "the slot reached its GPIO test";
}

TEST_F(WindowTest, StatusServiceAddressInBothFilesComesFromTheSystemSettingsUntilApply) {
  const fs::path sys = workdir_.path() / "config" / ".sys_config" / ".sys_settings.conf";
  // Adds the section with another address, so that the port tells which file a value came from:
  // 7200 here, 7100 in the Dut Config.
  common::write_file(sys.string(), workdir_.read("config/.sys_config/.sys_settings.conf") +
                                       "[test_status_service]\nservice_enable = 0\nservice_ip = 127.0.0.2\n"
                                       "service_port = 7200\n");
  FactoryToolUI& w = open_window();
  EXPECT_EQ(w.dut_config().at("test_status_service").at("service_port"), "7200");
  OperatorAtDialogs op({Answer::right_code});
  w.dut_config_tab()->apply_button()->click();
  // APPLY reads only the Dut Config again, so its own port replaces the one from the system
  // settings.
  EXPECT_EQ(w.dut_config().at("test_status_service").at("service_port"), "7100");
  EXPECT_EQ(w.status_service_port(), "7200") << "the service keeps the address of the start-up";
  EXPECT_EQ(w.status_service_ip(), "127.0.0.2");
}

// --- the status poll and the remote status service

// Records the order in which START buttons are disabled.
class StartOrder : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The event comes for enabling as well as disabling, so the new state has to be looked at. The
    // cast is valid because the filter is installed on buttons only.
    if (event->type() == QEvent::EnabledChange && !static_cast<QWidget*>(watched)->isEnabled()) {
      order.push_back(watched->objectName().toStdString());
    }
    // False lets the button handle the event as usual.
    return false;
  }
  std::vector<std::string> order;
};

TEST_F(WindowTest, PollReportsSlotStatesAndCarriesOutRemoteStarts) {
  workdir_.status_service(true);
  workdir_.write();
  FactoryToolUI& w = open_window();
  ASSERT_NE(w.status_service(), nullptr);
  // The port is asked from the running service and not taken from the configuration.
  statustest::StatusClient client(w.status_service()->port());
  // within a second of start-up the states are there
  ASSERT_TRUE(wait_until([&] { return status::globalvar::get_value("dut4") == "IDLE"; }, 3s));
  // Each field joins the four slots with commas, so three commas alone mean that no slot has a
  // value.
  EXPECT_EQ(client.ask(R"({"cmd": "status_req", "dut": "all"})"),
            R"({"status": "IDLE,IDLE,IDLE,IDLE", "kav_mac": ",,,", "sn": ",,,", "cmd": "status_rsp", "dut": "all"})");
  // The reported state is derived from the text in the status field: Loading, like other stages of
  // a running test, goes out as TEST.
  status(2)->setText("Loading");
  w.update_test_status();
  EXPECT_EQ(status::globalvar::get_value("dut2"), "TEST");

  StartOrder starts;
  start(1)->installEventFilter(&starts);
  start(3)->installEventFilter(&starts);
  // Slot 3 is asked for before slot 1, so the order seen below comes from the poll and not from
  // the requests. The slot may be a number or a string, and the answer repeats it in the form it
  // came in.
  EXPECT_EQ(client.ask(R"({"cmd": "start_ctl", "dut": 3})"), R"({"cmd": "start_ctl", "dut": 3})");
  EXPECT_EQ(client.ask(R"({"cmd": "start_ctl", "dut": "1", "sn": "SN-1"})"), R"({"cmd": "start_ctl", "dut": "1"})");
  ASSERT_TRUE(wait_until([&] { return starts.order.size() == 2; }, 3s));
  EXPECT_EQ(starts.order, (std::vector<std::string>{"pbStart1", "pbStart3"})) << "slot 1 first at the same poll";
  // Each request is reset once it is carried out, or every later poll would start the slot again.
  EXPECT_EQ(status::globalvar::get_value("ctl_dut1"), 0);
  EXPECT_EQ(status::globalvar::get_value("ctl_dut3"), 0);
  EXPECT_EQ(status::globalvar::get_value("sn_dut1"), "SN-1");
  ASSERT_TRUE(wait_until([&] { return start(1)->isEnabled() && start(3)->isEnabled(); }, 30s));
}

TEST_F(WindowTest, RemoteStartOfARunningSlotBuildsNoSecondThread) {
  testrig::EmulatedLine line(modsim::SlotSpec{{module_in(1)}}, /*paced=*/true);
  workdir_.slot(1, {line.port()});
  workdir_.status_service(true);
  workdir_.write();
  FactoryToolUI& w = open_window();
  start(1)->click();
  engine::kav_testThread* running = w.slot_thread(1);
  // Puts the request straight into the store, where the service would leave it, and then polls by
  // hand.
  status::globalvar::set_value("ctl_dut1", 1);
  w.update_test_status();
  EXPECT_EQ(w.slot_thread(1), running);
  EXPECT_EQ(status::globalvar::get_value("ctl_dut1"), 0) << "the request is used up";
  stop(1)->click();
}

TEST_F(WindowTest, WithTheServiceOffTheStoreGetsMacsButNoStates) {
  FactoryToolUI& w = open_window();
  EXPECT_EQ(w.status_service(), nullptr);
  // Long enough for the poll to have run at least once.
  QTest::qWait(1300);
  EXPECT_EQ(status::globalvar::get_value("dut1"), "null");
  // The empty text was written by the poll, whereas "dut1" above reads "null" because nothing was
  // stored for it.
  EXPECT_EQ(status::globalvar::get_value("kav_mac1"), "");
}

// --- closing

TEST_F(WindowTest, ClosingEndsTheProcessAtOnceWithStatusZero) {
  // This style starts the program afresh for the child process, which then runs this test from the
  // beginning; a plain fork would copy only the calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FactoryToolUI& w = open_window();
  // The process ends inside close(), so the call can only be tested in a child; the empty pattern
  // accepts any error output.
  EXPECT_EXIT(w.close(), testing::ExitedWithCode(0), "");
}

}  // namespace
