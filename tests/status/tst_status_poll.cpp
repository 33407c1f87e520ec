// The window's one-second poll as the status service reports it: a slot's
// state word and MAC always of one module, no TEST for a slot whose thread
// has ended, and service_allow read from dutConfig.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "console/factory_test_ui_tool.h"
#include "console/print_sink.h"
#include "engine/kav_test.h"
#include "engine/station_config.h"
#include "raw_client.h"
#include "status/globalvar.h"
#include "support/print_capture.h"
#include "support/station_workdir.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using console::FactoryToolUI;
namespace gv = status::globalvar;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > testsupport::within(timeout).count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class StatusPoll : public testing::Test {
 protected:
  void SetUp() override {
    gv::clear();
    workdir_.status_service(true);
  }
  FactoryToolUI& open_window(const std::string& allow = "") {
    workdir_.write();
    if (!allow.empty()) {
      // the service's section is the file's last
      std::ofstream(workdir_.path() / "config" / "dutConfig", std::ios::app) << "service_allow = " << allow << "\n";
    }
    window_ = std::make_unique<FactoryToolUI>(workdir_.path());
    return *window_;
  }
  QPlainTextEdit* pane(int n) { return window_->findChild<QPlainTextEdit*>("tbLog" + QString::number(n)); }
  std::pair<std::string, std::string> stored(int n) {
    const auto values = gv::get_values({"dut" + std::to_string(n), "kav_mac" + std::to_string(n)});
    return {values[0].get<std::string>(), values[1].get<std::string>()};
  }

  testrig::StationWorkdir workdir_{"KAV200-L7A"};
  testsupport::PrintCapture console_;
  std::unique_ptr<FactoryToolUI> window_;
};

// What a slot thread does around a module change under auto start, from a
// thread of its own: lines and MACs in the order the test sequence makes them.
void next_module(FactoryToolUI& window, QPlainTextEdit* pane, const std::string& mac) {
  std::thread slot([&] {
    console::_Print sink(window, pane);
    sink.write("[state]idle clear", "");
    window.update_global_kav_mac("000000000000", "1");
    sink.write("[state]SYNC", "");
    window.update_global_kav_mac(mac, "1");
    sink.write("[mac]" + mac, "");
  });
  slot.join();
}

TEST_F(StatusPoll, StateWordAndMacAreAlwaysOfOneModule) {
  FactoryToolUI& w = open_window();
  std::thread([&] {
    console::_Print sink(w, pane(1));
    w.update_global_kav_mac("AAAAAAAAAAAA", "1");
    sink.write("[state]pass", "");
  }).join();
  QApplication::processEvents();
  w.update_test_status();
  EXPECT_EQ(stored(1), std::make_pair(std::string("PASS"), std::string("AAAAAAAAAAAA")));

  // the next module's MAC is read while the window still shows the pass
  next_module(w, pane(1), "BBBBBBBBBBBB");
  w.update_test_status();
  EXPECT_EQ(stored(1), std::make_pair(std::string("PASS"), std::string("AAAAAAAAAAAA")));
  QApplication::processEvents();
  w.update_test_status();
  EXPECT_EQ(stored(1), std::make_pair(std::string("TEST"), std::string("BBBBBBBBBBBB")));
}

TEST_F(StatusPoll, ASlotWhoseThreadEndedWithoutAVerdictIsNotTesting) {
  // nothing listens there: the thread cannot open its port and ends
  workdir_.slot(1, {"rfc2217://127.0.0.1:1"});
  FactoryToolUI& w = open_window();
  w.findChild<QPushButton*>("pbStart1")->click();
  ASSERT_TRUE(wait_until([&] { return w.slot_thread(1) && w.slot_thread(1)->isFinished(); }, 30s));
  // the lines the thread queued before it ended reach the window before its
  // next poll, as in the event loop
  QApplication::processEvents();
  w.update_test_status();
  EXPECT_EQ(stored(1).first, "FAIL");
}

TEST_F(StatusPoll, ServiceAllowInDutConfigRefusesOtherPeers) {
  FactoryToolUI& w = open_window("127.0.0.2/32");
  ASSERT_NE(w.status_service(), nullptr);
  bool closed = false;
  statustest::RawClient outsider(w.status_service()->port(), "127.0.0.1");
  outsider.send_all(R"({"cmd": "status_req", "dut": 1})");
  EXPECT_EQ(outsider.read_until_closed(closed), "");
  EXPECT_TRUE(closed);
  statustest::RawClient allowed(w.status_service()->port(), "127.0.0.2");
  allowed.send_all(R"({"cmd": "qr_code", "dut": 1, "sn_val": "X"})");
  allowed.end_sending();
  EXPECT_EQ(allowed.read_until_closed(closed), "{}");
}

TEST_F(StatusPoll, AServiceAllowThatIsNoAddressStopsStartUp) {
  EXPECT_THROW(open_window("10.0.0.0/40"), engine::StartupError);
}

}  // namespace
