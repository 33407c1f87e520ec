// kav-screenshot DIR: the station's window in a scratch working directory
// whose slot 1 is wired to an emulated module; it tests that module to its
// verdict and writes a PNG of each of the four tabs into DIR. Run on a
// display (scripts/screenshot starts one under Xvfb).
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <chrono>
#include <cstdio>

#include "common/numbers.h"
#include "console/factory_test_ui_tool.h"
#include "console/qt_leak_suppressions.h"
#include "console/station_results.h"
#include "console/yield_tab.h"
#include "modsim/scenario.h"
#include "results/record_writer.h"
#include "support/emulated_line.h"
#include "support/station_workdir.h"

namespace {

bool wait_for(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

bool save(QWidget& window, const QString& dir, const QString& name) {
  QApplication::processEvents();
  const QString path = QDir(dir).filePath(name);
  if (!window.grab().save(path)) {
    std::fprintf(stderr, "kav-screenshot: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  common::use_c_numbers();
  if (argc != 2) {
    std::fprintf(stderr, "usage: kav-screenshot DIR\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(dir);

  // three modules under auto start: one passes, one passes after the RF
  // retry, one fails it twice, so that the Yield tab has something to show
  auto weak_tx = [](bool always) {
    modsim::ModuleSpec module = modsim::default_module("KAV200-L7", "", 1, 1);
    module.rf.overrides = {{"txp_result", " 50,80,79,"}};
    module.rf.overrides_always = always;
    return module;
  };
  testrig::EmulatedLine line(
      modsim::SlotSpec{{modsim::default_module("KAV200-L7", "", 1, 1), weak_tx(false), weak_tx(true)}});
  testrig::StationWorkdir workdir(line.part());
  workdir.slot(1, {line.port()}).auto_start(true);
  workdir.write();
  console::FactoryToolUI window(workdir.path());
  window.show();

  auto* start = window.findChild<QPushButton*>("pbStart1");
  auto* status = window.findChild<QLineEdit*>("leStatus1");
  start->click();
  if (!wait_for([&] { return window.station_results().record_count() >= 3; }, 180000)) {
    std::fprintf(stderr, "kav-screenshot: slot 1 did not test its three modules\n");
    return 1;
  }
  window.findChild<QPushButton*>("pbStop1")->click();
  wait_for([&] { return start->isEnabled(); }, 30000);
  // the panes draw in batches
  wait_for([] { return false; }, 200);
  std::printf("slot 1: %s\n", qPrintable(status->text()));

  const char* names[] = {"dut-status.png", "dut-config.png", "test-flow.png", "test-threshold.png", "yield.png"};
  for (int tab = 0; tab < 5; ++tab) {
    window.tabs()->setCurrentIndex(tab);
    if (tab == 4) {
      console::YieldTab* yield = window.yield_tab();
      yield->rf_item()->setCurrentText("TXP_RES_0");
      yield->refresh();
    }
    if (!save(window, dir, names[tab])) return 1;
  }
  // the same figures as the station's database has them
  if (!window.station_results().writer().wait_idle(std::chrono::seconds(10))) return 1;
  window.yield_tab()->range()->setCurrentIndex(1);
  window.yield_tab()->refresh();
  wait_for([&] { return !window.yield_tab()->querying(); }, 30000);
  if (!save(window, dir, "yield-today.png")) return 1;
  return window.station_results().record_count() >= 3 ? 0 : 1;
}
