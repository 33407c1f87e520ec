// The whole station at the line rate: kav-station offscreen and kav-modsim
// --pace, four slots with auto start through five good modules each,
// started through the status service.
//
// Total: from the first reset of any slot to the removal of the last module.
// Ideal: the same run with only the RF blocks serialised, worked out from
// the emulator's log of it. Per module the log gives its insertion and
// removal, its first reset, the start of its RAM image, its RF self-test
// runs and the first step after them. Everything but the RF block keeps the
// time it took in the run; the wait for the RF lock is taken out (the image's
// start-up print is read for 2.1 s before the lock is asked for), and the RF
// blocks (first run to the first step after the last) are then given the
// lock in the order the slots become ready for it.
#include <unistd.h>
#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "modsim_log.h"
#include "rig/demo_station.h"
#include "rig/status_link.h"
#include "rig/verdict_watch.h"

namespace {

using Clock = std::chrono::system_clock;
namespace fs = std::filesystem;

constexpr int kSlots = 4;
constexpr int kModules = 5;
constexpr double kStartupRead = 2.1;
constexpr double kRatioGoal = 1.10;
constexpr double kCpuGoal = 5.0;

// One module's times in the emulator's log, in seconds since the log's start.
struct ModuleTimes {
  double in = -1, first_reset = -1, image = -1, rf_start = -1, rf_end = -1, out = -1;
};

std::optional<double> log_seconds(const std::string& line) {
  const auto at = modsim_log_time(line);
  if (!at) return std::nullopt;
  return std::chrono::duration<double>(at->time_since_epoch()).count();
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::array<std::vector<ModuleTimes>, kSlots> read_log(const fs::path& path) {
  std::array<std::vector<ModuleTimes>, kSlots> slots;
  std::array<bool, kSlots> after_rf{};
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto at = log_seconds(line);
    int slot = 0;
    const std::size_t found = line.find(" slot ");
    if (!at || found == std::string::npos || std::sscanf(line.c_str() + found, " slot %d:", &slot) != 1 || slot < 1 ||
        slot > kSlots)
      continue;
    const std::string text = line.substr(line.find(": ", found) + 2);
    auto& modules = slots[slot - 1];
    if (starts_with(text, "module ") && text.find(" in") != std::string::npos) {
      modules.push_back({});
      modules.back().in = *at;
      after_rf[slot - 1] = false;
      continue;
    }
    if (modules.empty()) continue;
    ModuleTimes& module = modules.back();
    if (starts_with(text, "module ") && text.find(" out") != std::string::npos) {
      module.out = *at;
      if (module.rf_end < 0) module.rf_end = *at;
    } else if (text == "reset" && module.first_reset < 0) {
      module.first_reset = *at;
    } else if (starts_with(text, "image started") && module.image < 0) {
      module.image = *at;
    } else if (starts_with(text, "rf self-test")) {
      if (module.rf_start < 0) module.rf_start = *at;
      after_rf[slot - 1] = true;
      continue;
    }
    // the first step after the last RF run ends the RF block
    if (after_rf[slot - 1] && !starts_with(text, "port") && !starts_with(text, "rf self-test")) {
      module.rf_end = *at;
      after_rf[slot - 1] = false;
    }
  }
  return slots;
}

// The ideal schedule's end, in log seconds.
double ideal_end(const std::array<std::vector<ModuleTimes>, kSlots>& slots) {
  std::array<double, kSlots> time{};
  std::array<std::size_t, kSlots> next{};
  for (int s = 0; s < kSlots; ++s) time[s] = slots[s].front().first_reset;
  double lock_free = 0;
  for (;;) {
    int chosen = -1;
    double chosen_ready = std::numeric_limits<double>::max();
    for (int s = 0; s < kSlots; ++s) {
      if (next[s] >= slots[s].size()) continue;
      const ModuleTimes& m = slots[s][next[s]];
      const double lead = next[s] == 0 ? 0 : m.first_reset - slots[s][next[s] - 1].out;
      const double pre = std::min(m.rf_start, m.image + kStartupRead) - m.first_reset;
      if (time[s] + lead + pre < chosen_ready) {
        chosen_ready = time[s] + lead + pre;
        chosen = s;
      }
    }
    if (chosen < 0) break;
    const ModuleTimes& m = slots[chosen][next[chosen]];
    const double rf_begin = std::max(chosen_ready, lock_free);
    lock_free = rf_begin + (m.rf_end - m.rf_start);
    time[chosen] = lock_free + (m.out - m.rf_end);
    ++next[chosen];
  }
  return *std::max_element(time.begin(), time.end());
}

// utime + stime of a process, in seconds.
double cpu_seconds(qint64 pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double peak_mib(qint64 pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (starts_with(line, "VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

std::string scenario_text() {
  std::string modules;
  for (int m = 0; m < kModules; ++m)
    modules += std::string(m ? ", " : "") + R"({"family": "KAV200-L7", "part": "KAV200-L7A"})";
  std::string slots;
  for (int s = 1; s <= kSlots; ++s)
    slots += std::string(s > 1 ? ",\n" : "") + "{\"slot\": " + std::to_string(s) + ", \"modules\": [" + modules + "]}";
  return "{\"insert_pause_ms\": 1000, \"slots\": [\n" + slots + "\n]}\n";
}

// What the station took in the run.
struct StationRun {
  double wall = 0;  // seconds from the start through the status service
  double cpu = 0;   // seconds
  double peak = 0;  // MiB
  fs::path modsim_log;
};

// The station through every slot's modules; every verdict must be a pass.
StationRun run_station(const fs::path& dir) {
  const std::string scenario = (dir / "scenario.json").string();
  std::ofstream(scenario) << scenario_text();
  demo::DemoStation station({dir, scenario, "", true, true, "offscreen", {}});
  station.start();
  const qint64 pid = station.station_pid();
  demo::StatusLink link(station.status_port());
  const double cpu_before = cpu_seconds(pid);
  const auto wall_start = std::chrono::steady_clock::now();
  link.start_all();
  demo::VerdictWatch watch(link, std::chrono::milliseconds(500));
  if (!watch.wait_for({kModules, kModules, kModules, kModules}, std::chrono::minutes(10)))
    throw std::runtime_error("not every module reached its verdict in 10 minutes");
  // the last module's removal ends the run
  std::this_thread::sleep_for(std::chrono::seconds(3));
  StationRun run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  run.cpu = cpu_seconds(pid) - cpu_before;
  run.peak = peak_mib(pid);
  station.stop();
  for (const auto& verdict : watch.verdicts())
    if (verdict.status != "PASS") throw std::runtime_error("slot " + std::to_string(verdict.slot) + " failed a module");
  run.modsim_log = station.modsim_log();
  return run;
}

// The first kModules modules of each slot, and the log seconds of the first
// reset and the last removal among them.
struct Tested {
  std::array<std::vector<ModuleTimes>, kSlots> slots;
  double first = std::numeric_limits<double>::max();
  double last = 0;
};

Tested tested_modules(const std::array<std::vector<ModuleTimes>, kSlots>& slots) {
  Tested tested;
  for (const auto& modules : slots) {
    if (modules.size() < kModules) throw std::runtime_error("the emulator's log lacks modules");
    for (std::size_t m = 0; m < kModules; ++m) {
      const ModuleTimes& t = modules[m];
      if (t.first_reset < 0 || t.image < 0 || t.rf_start < 0 || t.out < 0)
        throw std::runtime_error("the emulator's log lacks a step of a module");
    }
    tested.first = std::min(tested.first, modules.front().first_reset);
    tested.last = std::max(tested.last, modules[kModules - 1].out);
  }
  for (int s = 0; s < kSlots; ++s) tested.slots[s].assign(slots[s].begin(), slots[s].begin() + kModules);
  return tested;
}

// The RF blocks and the waits for the lock; each module's phases when the
// ratio misses its goal.
void print_rf_blocks(const Tested& tested, double ratio) {
  double rf = 0, waits = 0;
  for (const auto& modules : tested.slots)
    for (const ModuleTimes& t : modules) {
      rf += t.rf_end - t.rf_start;
      waits += std::max(0.0, t.rf_start - (t.image + kStartupRead));
    }
  std::printf("RF blocks: %.1f s in all; waits for the RF lock in the run: %.1f s\n", rf, waits);
  for (int s = 0; s < kSlots && ratio > kRatioGoal; ++s) {
    std::printf("slot %d, each module [first reset, before RF, RF, after RF]:", s + 1);
    for (const ModuleTimes& t : tested.slots[s])
      std::printf(" [%.2f pre %.2f rf %.2f post %.2f]", t.first_reset - tested.first,
                  std::min(t.rf_start, t.image + kStartupRead) - t.first_reset, t.rf_end - t.rf_start,
                  t.out - t.rf_end);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  char pattern[] = "/tmp/kav-bench-station.XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  try {
    const StationRun run = run_station(dir);
    const Tested tested = tested_modules(read_log(run.modsim_log));
    const double total = tested.last - tested.first;
    const double ideal = ideal_end(tested.slots) - tested.first;
    const double ratio = total / ideal;
    const double cpu_share = 100.0 * run.cpu / run.wall;
    print_rf_blocks(tested, ratio);
    std::printf("station cpu: %.2f s for %d modules, %.3f s a module\n", run.cpu, kSlots * kModules,
                run.cpu / (kSlots * kModules));
    std::printf("station: %.1f s, ideal %.1f s, ratio %.2f, cpu %.1f%% of a core, peak %.0f MiB\n", total, ideal, ratio,
                cpu_share, run.peak);
    fs::remove_all(dir);
    return ratio <= kRatioGoal && cpu_share < kCpuGoal ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "station bench: %s (files in %s)\n", error.what(), dir.c_str());
    return 1;
  }
}
