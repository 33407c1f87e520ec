// The window while four slots print fast: 4 x 2,000 lines a second go
// through the slots' print sinks for 10 s (offscreen). Prints the 99th
// percentile of the delay from a sink's write to the repaint of the pane
// that holds the line, and the GUI thread's busy share (its CPU time over
// the wall time).
#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "console/factory_test_ui_tool.h"
#include "console/print_sink.h"
#include "support/station_workdir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLinesPerSecond = 2000;
constexpr auto kRun = 10s;

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// When each slot's lines were written, oldest first, until a repaint of
// their pane shows them.
class WriteTimes {
 public:
  void written(int slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    written_[slot - 1].push_back(Clock::now());
  }
  // The `count` oldest lines of the slot went into its pane.
  void in_pane(int slot, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& from = written_[slot - 1];
    auto& to = in_pane_[slot - 1];
    for (int i = 0; i < count && !from.empty(); ++i) {
      to.push_back(from.front());
      from.pop_front();
    }
  }
  // The pane of the slot is being repainted: the lines in it are shown.
  void painted(int slot, std::vector<double>& delays_ms) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto at : in_pane_[slot - 1]) delays_ms.push_back(std::chrono::duration<double, std::milli>(now - at).count());
    in_pane_[slot - 1].clear();
  }

 private:
  std::mutex mutex_;  // guards both lists
  std::deque<Clock::time_point> written_[4];
  std::vector<Clock::time_point> in_pane_[4];
};

// Sees the paint events of the panes' viewports.
class PaintWatch : public QObject {
 public:
  PaintWatch(WriteTimes& times, std::vector<double>& delays_ms) : times_(times), delays_ms_(delays_ms) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) times_.painted(watched->property("slot").toInt(), delays_ms_);
    return false;
  }

 private:
  WriteTimes& times_;
  std::vector<double>& delays_ms_;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testrig::StationWorkdir workdir("KAV200-L7A");
  workdir.write();
  console::FactoryToolUI window(workdir.path());
  window.show();

  WriteTimes times;
  std::vector<double> delays_ms;
  QObject::connect(&window, &console::FactoryToolUI::lines_shown,
                   [&](int slot, int count) { times.in_pane(slot, count); });
  PaintWatch watch(times, delays_ms);

  std::vector<std::unique_ptr<console::_Print>> sinks;
  for (int n = 1; n <= 4; ++n) {
    auto* pane = window.findChild<QPlainTextEdit*>("tbLog" + QString::number(n));
    pane->viewport()->setProperty("slot", n);
    pane->viewport()->installEventFilter(&watch);
    sinks.push_back(std::make_unique<console::_Print>(window, pane));
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> slots;
  const auto begin = Clock::now();
  for (int n = 1; n <= 4; ++n) {
    slots.emplace_back([&, n] {
      // two lines every millisecond, on a fixed schedule
      auto next = begin;
      long long line = 0;
      while (!stop) {
        for (int i = 0; i < kLinesPerSecond / 1000; ++i) {
          times.written(n);
          sinks[n - 1]->write("[debug   ]:rf line " + std::to_string(++line) + " tx_pwr 17.5 dBm evm -31.2 dB", "");
        }
        next += 1ms;
        std::this_thread::sleep_until(next);
      }
    });
  }

  const double cpu_before = thread_cpu_seconds();
  QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(kRun), [&] {
    stop = true;
    for (auto& slot : slots) slot.join();
    app.quit();
  });
  app.exec();
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  const double cpu = thread_cpu_seconds() - cpu_before;

  std::sort(delays_ms.begin(), delays_ms.end());
  const double p99 = delays_ms.empty() ? 0 : delays_ms[delays_ms.size() * 99 / 100];
  const double median = delays_ms.empty() ? 0 : delays_ms[delays_ms.size() / 2];
  std::printf("lines shown: %zu in %.1f s, delay median %.1f ms, max %.1f ms\n", delays_ms.size(), wall, median,
              delays_ms.empty() ? 0.0 : delays_ms.back());
  std::printf("console: p99 %.1f ms, gui thread %.1f%% busy\n", p99, 100.0 * cpu / wall);
  return 0;
}
