// kav-demo: the station on emulated modules, as scripts/demo runs it.
//   --window    the station's window on this display; runs until it is closed
//   --headless  starts the four slots through the status service, waits for
//               every module of the scenario, prints a table, grabs the screen
//   --serve     starts no slot: prints the status address and runs until
//               SIGINT or SIGTERM; with --start, every slot tests on (a
//               station of scripts/demo --line)
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "chip/args_define.h"
#include "common/file_util.h"
#include "common/ini_file.h"
#include "common/json_depth.h"
#include "rig/demo_station.h"
#include "rig/record_files.h"
#include "rig/report_files.h"
#include "rig/status_link.h"
#include "rig/verdict_watch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUsage =
    "usage: kav-demo --window | --headless [--screenshot FILE] | --serve  [--dir DIR] [--scenario FILE]\n"
    "The demo station: kav-modsim with the demo's modules and kav-station in DIR/station\n"
    "(default: a new directory under /tmp), everything stopped when it ends.\n"
    "  --window    the station's window; runs until the window is closed\n"
    "  --headless  starts all slots through the status service, waits for every\n"
    "              module's verdict, prints a table and grabs the screen to FILE\n"
    "  --serve     starts no slot and no auto start; prints \"status service: 127.0.0.1:PORT\"\n"
    "              and runs until SIGINT or SIGTERM\n"
    "  with --serve: --start (auto start on, every slot started), --fac-sid ID and\n"
    "              --results-db URL (the station's common_conf settings)\n";

// Set by on_signal and polled by the loops of headless, serve and window. A signal therefore only
// ends a loop, and main returns in the normal way, so that the DemoStation destructor can stop the
// emulator and the station.
std::atomic<bool> g_stop{false};

void on_signal(int) {
  g_stop = true;
}

// The parsed command line. Empty strings mean "not given", apart from scenario, which starts with
// the demo's own file.
struct Options {
  // The chosen mode without its dashes. Main turns it into "?" for an unknown argument or a second
  // mode, and then prints the usage text instead of running.
  std::string mode;
  std::string screenshot;
  fs::path dir;
  std::string scenario = std::string(KAV_DEMO_DIR) + "/modsim/demo.json";
  bool start = false;
  std::string fac_sid;
  std::string results_db;
};

// The station's own settings of a line demo, written into its dutConfig.
void set_station_settings(const Options& options, const fs::path& workdir) {
  // This runs as the station's prepare hook: dutConfig already exists by then, and the station has
  // not started yet. A setting that was not given keeps the value in the file.
  const std::string path = (workdir / "config" / "dutConfig").string();
  auto dut = common::IniFile::load(path);
  if (!options.fac_sid.empty()) dut.set("common_conf", "fac_sid", options.fac_sid);
  if (!options.results_db.empty()) dut.set("common_conf", "results_db", options.results_db);
  dut.save(path);
}

// Modules in each slot's queue.
std::array<int, 4> queue_lengths(const std::string& scenario) {
  const std::string text = common::read_file(scenario, common::kMaxScenarioFile);
  // The depth check works on the raw text, so it has to come before the parse.
  common::refuse_deep_json(text, scenario);
  const auto json = nlohmann::json::parse(text);
  std::array<int, 4> lengths{};
  // Slots count from 1 in the scenario and from 0 in the array: slot 3 with five modules gives
  // lengths[2] = 5. A slot the scenario leaves out stays 0, and a number outside 1 to 4 makes at()
  // throw.
  for (const auto& slot : json.at("slots")) lengths.at(slot.at("slot").get<int>() - 1) = static_cast<int>(slot.at("modules").size());
  return lengths;
}

double seconds(std::chrono::nanoseconds span) {
  return std::chrono::duration<double>(span).count();
}

// The family under test, from the station's dutConfig.
std::string configured_family(const fs::path& workdir) {
  const auto dut = common::IniFile::load((workdir / "config" / "dutConfig").string());
  // A chip_type that yields no family shows as "?" in the table instead of ending the run.
  return chip::chip_family_of(dut.get("chip_conf", "chip_type")).value_or("?");
}

// What failed, from the record the station wrote for the module: the one of
// its slot written after the slot's previous verdict and by this one (a
// module that never answered leaves none).
std::string failing_step(const demo::Verdict& verdict, const std::vector<demo::Verdict>& verdicts,
                         const std::vector<demo::RecordFile>& records) {
  if (verdict.status == "PASS") return "-";
  // The clock's epoch, so that the first verdict of a slot has no lower bound in practice.
  std::chrono::system_clock::time_point after{};
  // Ends as the latest earlier verdict of the same slot. With verdicts of slot 2 seen at 10:00 and
  // 10:01, the second one gets after = 10:00 and accepts records written later than 10:00 and up
  // to 10:01.
  for (const demo::Verdict& other : verdicts)
    if (other.slot == verdict.slot && other.seen_wall < verdict.seen_wall) after = std::max(after, other.seen_wall);
  const demo::RecordFile* found = nullptr;
  // The records come sorted from oldest to newest, so overwriting found leaves the newest match. A
  // verdict without a MAC is matched by slot and time alone.
  for (const demo::RecordFile& record : records) {
    if (record.slot == verdict.slot && record.written > after && record.written <= verdict.seen_wall &&
        (verdict.mac.empty() || record.mac == verdict.mac))
      found = &record;
  }
  if (!found) return "no record: no module answered";
  // A record that names no failing step still says something through its own verdict text.
  return found->failing_step.empty() ? found->verdict : found->failing_step;
}

// Takes the verdicts by value because it reorders them, while the caller's list stays in order of
// arrival.
void print_table(std::vector<demo::Verdict> verdicts, const fs::path& workdir) {
  const auto reports = demo::report_files(workdir);
  const auto records = demo::record_files(workdir);
  const std::string family = configured_family(workdir);
  // The sort has to be stable: it groups the rows by slot and keeps the modules of one slot in the
  // order they were tested.
  std::stable_sort(verdicts.begin(), verdicts.end(),
                   [](const demo::Verdict& a, const demo::Verdict& b) { return a.slot < b.slot; });
  std::printf("%-5s %-10s %-13s %-8s %-9s %-32s %s\n", "slot", "family", "MAC", "verdict", "duration", "failing step",
              "report file");
  for (const demo::Verdict& verdict : verdicts) {
    // Reports are matched by MAC alone, and the last match in the list wins. A verdict without a
    // MAC gets no report.
    const demo::ReportFile* report = nullptr;
    for (const auto& candidate : reports)
      if (!verdict.mac.empty() && candidate.mac == verdict.mac) report = &candidate;
    // without a report the time is the status service's view, to the poll's second
    const double duration =
        report ? seconds(report->last_write - report->start) : seconds(verdict.seen_at - verdict.tested_from);
    // The duration takes 6 digits, " s" and two spaces, ten characters like the "%-9s " of its
    // heading, so the columns line up. The temporary strings behind the c_str() calls live until
    // printf returns.
    std::printf("%-5d %-10s %-13s %-8s %6.1f s  %-32s %s\n", verdict.slot, family.c_str(),
                verdict.mac.empty() ? "-" : verdict.mac.c_str(), verdict.status.c_str(), duration,
                failing_step(verdict, verdicts, records).c_str(),
                report ? fs::relative(report->path, workdir).c_str() : "- (stopped before the chip check passed)");
  }
  std::fflush(stdout);
}

// One line for each verdict not shown yet, as the verdicts come.
void print_progress(const std::vector<demo::Verdict>& verdicts, std::size_t& shown, int wanted,
                    std::chrono::steady_clock::time_point start) {
  // The caller keeps shown between calls, so each call prints just the new tail of the list. This
  // relies on verdicts being appended and never reordered.
  for (; shown < verdicts.size(); ++shown) {
    const demo::Verdict& verdict = verdicts[shown];
    std::printf("%6.1f s  slot %d: %s %s (%zu of %d)\n", seconds(verdict.seen_at - start), verdict.slot,
                verdict.status.c_str(), verdict.mac.empty() ? "-" : verdict.mac.c_str(), shown + 1, wanted);
  }
  std::fflush(stdout);
}

// Returns the exit status: 0 when every queued module got its verdict, 1 after a signal or the
// time limit.
int headless(demo::DemoStation& station, const Options& options) {
  demo::StatusLink link(station.status_port());
  link.start_all();
  std::printf("started slots 1 to 4 through the status service on 127.0.0.1:%u; waiting for the verdicts\n",
              station.status_port());
  std::fflush(stdout);
  demo::VerdictWatch watch(link);
  const auto wanted = queue_lengths(options.scenario);
  const int total = wanted[0] + wanted[1] + wanted[2] + wanted[3];
  const auto start = std::chrono::steady_clock::now();
  std::size_t shown = 0;
  bool complete = false;
  // Waits in steps of one second, so that progress appears as it comes and a signal is noticed
  // soon. The loop ends on completion, on a signal or ten minutes after the start, whichever is
  // first.
  for (auto deadline = start + 10min; !g_stop && !complete && std::chrono::steady_clock::now() < deadline;) {
    complete = watch.wait_for(wanted, 1s, true);
    print_progress(watch.verdicts(), shown, total, start);
  }
  // The table is printed after an incomplete run too, with the verdicts that did come.
  print_table(watch.verdicts(), station.workdir());
  if (!options.screenshot.empty()) {
    // Window id 0 stands for the whole screen. This needs a QGuiApplication, which main creates
    // for a headless run with --screenshot.
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    if (shot.save(QString::fromStdString(options.screenshot)))
      std::printf("screenshot: %s\n", options.screenshot.c_str());
    else
      std::fprintf(stderr, "kav-demo: cannot write the screenshot %s\n", options.screenshot.c_str());
  }
  std::printf("station working directory: %s\n", station.workdir().c_str());
  if (!complete) std::fprintf(stderr, "kav-demo: not every module reached its verdict\n");
  return complete ? 0 : 1;
}

int serve(demo::DemoStation& station, const Options& options) {
  // The link is a temporary that is gone after this statement; serving needs no connection of its
  // own.
  if (options.start) demo::StatusLink(station.status_port()).start_all();
  std::printf("status service: 127.0.0.1:%u\n", station.status_port());
  // Standard output is buffered in full when it goes to a pipe. Without the flush a script waiting
  // for the address would see nothing while the loop below runs.
  std::fflush(stdout);
  while (!g_stop && station.station_running()) std::this_thread::sleep_for(100ms);
  return 0;
}

// The window belongs to the station's process, not to this one. Closing it ends that process,
// which the loop notices within about 100 ms.
int window(demo::DemoStation& station) {
  std::printf("the station's window is open; close it to end the demo (working directory %s)\n",
              station.workdir().c_str());
  std::fflush(stdout);
  while (!g_stop && station.station_running()) std::this_thread::sleep_for(100ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last fails this test, falls through to the final
    // else and so leads to the usage text.
    const bool has_value = i + 1 < argc;
    if (arg == "--window" || arg == "--headless" || arg == "--serve") {
      // Once set, the mode can only become "?", so a later valid mode does not hide an earlier
      // mistake.
      if (!options.mode.empty())
        options.mode = "?";
      else
        options.mode = arg.substr(2);
    } else if (arg == "--screenshot" && has_value) {
      options.screenshot = argv[++i];
    } else if (arg == "--dir" && has_value) {
      options.dir = argv[++i];
    } else if (arg == "--scenario" && has_value) {
      options.scenario = argv[++i];
    } else if (arg == "--start") {
      options.start = true;
    } else if (arg == "--fac-sid" && has_value) {
      options.fac_sid = argv[++i];
    } else if (arg == "--results-db" && has_value) {
      options.results_db = argv[++i];
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      options.mode = "?";
    }
  }
  const bool station_settings = options.start || !options.fac_sid.empty() || !options.results_db.empty();
  // Exit status 2 is kept for a wrong command line; failures of the run itself give 1. The
  // settings for a line station are refused outside --serve rather than ignored.
  if (options.mode.empty() || options.mode == "?" || (station_settings && options.mode != "serve")) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // the screen is grabbed only in the headless run, which has a (virtual) display
  std::unique_ptr<QCoreApplication> app;
  if (options.mode == "headless" && !options.screenshot.empty())
    app = std::make_unique<QGuiApplication>(argc, argv);
  else
    app = std::make_unique<QCoreApplication>(argc, argv);
  // Installed before the station starts. DemoStation::start does not look at the flag, so a signal
  // that arrives during start-up takes effect at the first test of the mode's loop.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  if (options.dir.empty()) {
    // mkdtemp replaces the six X characters in place, so this must be a writable array, and it
    // holds the real name afterwards.
    char pattern[] = "/tmp/kav-demo.XXXXXX";
    if (!::mkdtemp(pattern)) {
      std::perror("kav-demo: cannot make a scratch directory");
      return 1;
    }
    options.dir = pattern;
  }
  // without a display to grab, the station needs none either
  const bool on_display = options.mode == "window" || !options.screenshot.empty();
  // the headless run starts each module as a line controller does
  demo::DemoStation::Options station_options{
      options.dir, options.scenario, "", options.mode == "window" || options.start, true, on_display ? "" : "offscreen",
      {}};
  // The hook holds options by reference, which is valid because options is declared first in main
  // and outlives the station. With --start alone it runs but changes no setting.
  if (station_settings)
    station_options.prepare = [&options](const fs::path& workdir) { set_station_settings(options, workdir); };
  // Stands outside the try block, so its destructor runs when main returns: an error is printed
  // first, then whatever had been started is stopped.
  demo::DemoStation station(std::move(station_options));
  try {
    station.start();
    if (options.mode == "headless") return headless(station, options);
    if (options.mode == "serve") return serve(station, options);
    return window(station);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kav-demo: %s\n", error.what());
    return 1;
  }
}
