// One passing KAV200-L7 module through `kav-cli run-slot` against
// `kav-modsim --pace`: the test's duration against the time the line and
// the prescribed waits must take (the floor).
//
// Duration: from the slot's "[state]idle clear" to its "[state]pass", as the
// lines reach this program. The wait for the module's removal that follows
// the verdict is not part of the test.
//
// Floor, worked out from the emulator's log of the run (its entries from the
// test's first reset up to the first reset after the image started, which is
// the removal wait's):
// - connect and load (first reset to "image started"): every byte of the
//   logged traffic at the host's rate of its segment (10 bits a byte), both
//   ways, except the boot banners, which the module prints while the station
//   holds still anyway; the reset that starts the synchronisation (RTS 0.2 s,
//   then 0.1 s), the 300 ms pause before the sync attempt, the connect
//   attempt's own reset (100 ms, boot wait 50 ms); 50 ms after each rate
//   change of the host before the load and 50 ms before each image segment.
//   Only a first-time sync is covered: two resets in this phase.
// - start-up: the 2 s read of the image's start-up print, or the time of
//   its first 2000 bytes on the line when it is that long, then 100 ms.
// - RF self-test, per run: the request's bytes, then the longer of the
//   output's line time and its pacing (lines x gap, the module's own time);
//   1 s more when the output ends in silence rather than with its end flag.
// The station's own work between these (files, analysis) counts as overhead.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/file_util.h"
#include "common/text_util.h"
#include "modsim/rig/modsim_program.h"
#include "modsim_log.h"
#include "support/station_workdir.h"

namespace {

using Clock = std::chrono::system_clock;
using Seconds = std::chrono::duration<double>;
namespace fs = std::filesystem;

constexpr double kGoal = 1.05;

// One entry of the emulator's log for slot 1.
struct LogEntry {
  Clock::time_point at;
  std::string text;
};

// A line of the slot's pane and when it arrived.
struct PaneLine {
  Clock::time_point at;
  std::string text;
};

// The floor's parts, in seconds, and the log times that bound each phase.
struct Floor {
  double connect_waits = 0;
  double connect_line = 0;
  double startup = 0;
  double rf_line = 0;    // the station's requests to the image
  double rf_module = 0;  // the image's output
  double rf_silence = 0;
  Clock::time_point first_reset, image_started, first_rf, end;
  double total() const { return connect_waits + connect_line + startup + rf_line + rf_module + rf_silence; }
};

std::vector<LogEntry> read_log(const std::string& path) {
  std::vector<LogEntry> entries;
  std::ifstream in(path);
  const std::string slot = " slot 1: ";
  for (std::string line; std::getline(in, line);) {
    const auto at = modsim_log_time(line);
    const auto found = line.find(slot);
    if (at && found != std::string::npos) entries.push_back({*at, line.substr(found + slot.size())});
  }
  return entries;
}

// "port1 traffic at 921600 baud: 4410 bytes to the module, 120 from it"
struct Traffic {
  long rate = 0;
  long to_module = 0;
  long from_module = 0;
  double line_seconds(long bytes) const { return bytes * 10.0 / rate; }
};

std::optional<Traffic> traffic_of(const std::string& text) {
  Traffic traffic;
  int port = 0;
  if (std::sscanf(text.c_str(), "port%d traffic at %ld baud: %ld bytes to the module, %ld from it", &port,
                  &traffic.rate, &traffic.to_module, &traffic.from_module) != 4 ||
      traffic.rate <= 0)
    return std::nullopt;
  return traffic;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The floor's parts as the log's entries give them, one entry after the
// other.
class FloorWalk {
 public:
  // Adds the entry's share; false once the entry ends the test (the removal
  // wait's reset).
  bool take(const LogEntry& entry) {
    const std::string& text = entry.text;
    const auto traffic = traffic_of(text);
    if (text == "reset") {
      if (!reset(entry.at)) return false;
    } else if (phase_ == Phase::before) {
      return true;
    } else if (traffic) {
      line(*traffic);
    } else if (phase_ == Phase::connect && starts_with(text, "port1 host rate")) {
      floor_.connect_waits += 0.05;
    } else if (starts_with(text, "image started")) {
      image_started(entry);
    } else if (starts_with(text, "rf self-test run")) {
      rf_run(entry.at);
    } else if (starts_with(text, "rf self-test output")) {
      rf_output(text);
    } else if (phase_ != Phase::connect && !starts_with(text, "port1 host rate") && !starts_with(text, "rate ")) {
      throw std::runtime_error("a step this floor does not cover: " + text);
    }
    after_boot_ = text == "boot rom";
    return true;
  }

  // The floor once every entry was taken, with the waits no entry shows.
  Floor finish() {
    end_run();
    if (phase_ != Phase::rf) throw std::runtime_error("the log shows no RF self-test");
    if (resets_ != 2) throw std::runtime_error("the module needed more than one sync attempt");
    if (floor_.end == Clock::time_point{}) throw std::runtime_error("the log does not reach the removal wait");
    floor_.connect_waits += 0.2 + 0.1 + 0.3 + 0.1 + 0.05;
    if (floor_.startup == 0) floor_.startup = 2.0;
    floor_.startup += 0.1;
    return floor_;
  }

 private:
  enum class Phase { before, connect, startup, rf };

  // False for the reset that ends the test.
  bool reset(Clock::time_point at) {
    if (phase_ == Phase::before) {
      phase_ = Phase::connect;
      floor_.first_reset = at;
    }
    if (phase_ != Phase::connect) {
      floor_.end = at;
      return false;
    }
    ++resets_;
    return true;
  }

  void line(const Traffic& traffic) {
    if (phase_ == Phase::connect) {
      // a banner alone follows its boot
      if (!(after_boot_ && traffic.to_module == 0))
        floor_.connect_line += traffic.line_seconds(traffic.to_module + traffic.from_module);
      return;
    }
    floor_.rf_line += traffic.line_seconds(traffic.to_module);
    if (phase_ == Phase::startup) {
      startup_bytes_ += traffic.from_module;
      if (startup_bytes_ >= 2000) floor_.startup = traffic.line_seconds(2000);
    } else {
      rf_output_line_ += traffic.line_seconds(traffic.from_module);
    }
  }

  void image_started(const LogEntry& entry) {
    int segments = 0;
    std::sscanf(entry.text.c_str(), "image started at %*x: %d segments", &segments);
    floor_.connect_waits += 0.05 * segments;
    floor_.image_started = entry.at;
    phase_ = Phase::startup;
  }

  void rf_run(Clock::time_point at) {
    if (phase_ == Phase::startup) floor_.first_rf = at;
    end_run();
    phase_ = Phase::rf;
  }

  void rf_output(const std::string& text) {
    long lines = 0, gap_ms = 0;
    std::sscanf(text.c_str(), "rf self-test output: %ld lines, %ld ms apart", &lines, &gap_ms);
    run_pacing_ = lines * gap_ms / 1000.0;
    if (common::contains(text, "ends in silence")) floor_.rf_silence += 1.0;
  }

  // a run takes the longer of its output's line time and the module's pacing
  void end_run() {
    floor_.rf_module += std::max(rf_output_line_, run_pacing_);
    rf_output_line_ = 0;
    run_pacing_ = 0;
  }

  Phase phase_ = Phase::before;
  Floor floor_;
  int resets_ = 0;
  bool after_boot_ = false;
  long startup_bytes_ = 0;
  double rf_output_line_ = 0;  // of the latest RF run
  double run_pacing_ = 0;
};

Floor floor_of(const std::vector<LogEntry>& log) {
  FloorWalk walk;
  for (const LogEntry& entry : log)
    if (!walk.take(entry)) break;
  return walk.finish();
}

std::string quoted(const std::string& text) {
  return "'" + common::replace_all(text, "'", "'\\''") + "'";
}

// Runs the slot until its first verdict; the pane's lines as they arrived.
std::vector<PaneLine> run_slot(const fs::path& workdir) {
  const std::string command = quoted(KAV_CLI) + " run-slot --workdir " + quoted(workdir.string()) +
                              " --slot 1 --modules 1 2>" + quoted((workdir / "run-slot.err").string());
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) throw std::runtime_error("cannot run kav-cli");
  std::vector<PaneLine> lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, out)) {
    std::string text = buffer;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    lines.push_back({Clock::now(), text.size() > 7 ? text.substr(7) : text});  // without "[MM:SS]"
  }
  ::pclose(out);
  return lines;
}

std::optional<Clock::time_point> pane_time(const std::vector<PaneLine>& lines, const std::string& text) {
  for (const PaneLine& line : lines)
    if (line.text == text) return line.at;
  return std::nullopt;
}

double seconds(Clock::time_point from, Clock::time_point to) {
  return Seconds(to - from).count();
}

}  // namespace

int main() {
  try {
    testrig::StationWorkdir workdir("KAV200-L7");
    workdir.image_segments({0xA000, 0x2000});  // 48 KiB, as a real RAM test image
    const fs::path dir = workdir.path();
    const std::string scenario = (dir / "scenario.json").string();
    common::write_file(scenario, R"({"slots": [{"slot": 1, "modules": [{"family": "KAV200-L7"}]}]})");
    const std::string log_file = (dir / "modsim.log").string();

    std::vector<PaneLine> pane;
    {
      modsimrig::ModsimProgram modsim(
          {.program = KAV_MODSIM, .scenario = scenario, .dir = dir, .log = log_file, .pace = true, .listen = {}});
      workdir.slot(1, {modsim.url(1, "port1"), modsim.url(1, "port2")});
      workdir.write();
      pane = run_slot(dir);
      modsim.stop();
    }
    const auto started = pane_time(pane, "[state]idle clear");
    const auto passed = pane_time(pane, "[state]pass");
    if (!started || !passed) {
      std::fprintf(stderr, "the module did not pass:\n");
      for (const PaneLine& line : pane) std::fprintf(stderr, "  %s\n", line.text.c_str());
      std::fputs(common::read_file((dir / "run-slot.err").string(), 1 << 20).c_str(), stderr);
      return 1;
    }
    const Floor floor = floor_of(read_log(log_file));
    const double duration = seconds(*started, *passed);
    const double ratio = duration / floor.total();

    std::printf("before the first reset: %.3f s (floor 0)\n", seconds(*started, floor.first_reset));
    std::printf("connect and load: %.3f s, floor %.3f s (waits %.3f s, line %.3f s)\n",
                seconds(floor.first_reset, floor.image_started), floor.connect_waits + floor.connect_line,
                floor.connect_waits, floor.connect_line);
    std::printf("start-up print: %.3f s, floor %.3f s\n", seconds(floor.image_started, floor.first_rf), floor.startup);
    std::printf("RF self-test to the verdict: %.3f s, floor %.3f s (requests %.3f s, output %.3f s, silence %.1f s)\n",
                seconds(floor.first_rf, *passed), floor.rf_line + floor.rf_module + floor.rf_silence, floor.rf_line,
                floor.rf_module, floor.rf_silence);
    if (ratio > kGoal) {
      std::printf("pane lines, seconds after \"[state]idle clear\":\n");
      for (const PaneLine& line : pane) std::printf("  %7.3f %s\n", seconds(*started, line.at), line.text.c_str());
    }
    std::printf("module cycle: %.1f s, floor %.1f s, ratio %.2f\n", duration, floor.total(), ratio);
    std::fflush(stdout);
    return ratio <= kGoal ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "module cycle: %s\n", error.what());
    return 1;
  }
}
