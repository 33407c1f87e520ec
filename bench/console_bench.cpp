// The window while four slots print fast: 4 x 2,000 lines a second go
// through the slots' print sinks for 10 s (offscreen). Prints the 99th
// percentile of the delay from a sink's write to the line entering its
// pane, and the GUI thread's busy share (its CPU time over the wall time).
#include <QApplication>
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

// When each slot's lines were written, oldest first.
class WriteTimes {
 public:
  void written(int slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    times_[slot - 1].push_back(Clock::now());
  }
  // The delays of the `count` oldest lines of the slot, which were just shown.
  void shown(int slot, int count, std::vector<double>& delays_ms) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    auto& times = times_[slot - 1];
    for (int i = 0; i < count && !times.empty(); ++i) {
      delays_ms.push_back(std::chrono::duration<double, std::milli>(now - times.front()).count());
      times.pop_front();
    }
  }

 private:
  std::mutex mutex_;  // guards times_
  std::deque<Clock::time_point> times_[4];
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
                   [&](int slot, int count) { times.shown(slot, count, delays_ms); });

  std::vector<std::unique_ptr<console::_Print>> sinks;
  for (int n = 1; n <= 4; ++n) {
    sinks.push_back(std::make_unique<console::_Print>(
        window, window.findChild<QTextBrowser*>("tbLog" + QString::number(n))));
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
