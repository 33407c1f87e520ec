// kav-soak MINUTES [--keep] [--insert-pause-ms N] [--skip VARIANT]...:
// kav-station offscreen
// with four slots under auto start, kav-modsim serving every fault variant
// without end, for MINUTES. Then every module the emulator served must have
// exactly one verdict (status service), log, report, record and database
// row, as its variant prescribes. The station's memory, threads and
// descriptors are sampled each minute. Exit 1 on any mismatch or when the
// station died, 2 on a wrong command line. --skip leaves a variant out of
// the queues (a known fault that stops a slot would hide the others).
#include <unistd.h>
#include <QCoreApplication>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "rig/demo_station.h"
#include "rig/status_link.h"
#include "rig/verdict_watch.h"
#include "soak/proc_sample.h"
#include "soak/soak_check.h"
#include "soak/soak_evidence.h"
#include "soak/soak_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// how long the modules in at the end may take to finish, and the database
// to catch up with the record files
constexpr auto kFinishLimit = 90s;
constexpr auto kCatchUpLimit = 30s;
// Applies to the mismatches and to the strays separately; the totals still count what is not
// printed.
constexpr int kMaxLines = 60;

// Set by the signal handler and read by the waiting loops, which end at their next test of it.
std::atomic<bool> interrupted{false};

// Sets the flag and nothing more, since printing or cleaning up is not allowed in a signal
// handler.
void on_signal(int) {
  interrupted = true;
}

struct Options {
  // 0 means not given yet; parse relies on it to tell the first number from a second one.
  int minutes = 0;
  bool keep = false;
  int insert_pause_ms = 2000;
  std::vector<std::string> skipped;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep") {
      options.keep = true;
    } else if (arg == "--insert-pause-ms" && i + 1 < argc) {
      // atoi gives 0 for text that is no number, which the range then refuses.
      options.insert_pause_ms = std::atoi(argv[++i]);
      // The pause must exceed kVerdictLag: with 1600 ms between two modules, a window of 1500 ms
      // cannot reach both, so a verdict has one owner.
      if (options.insert_pause_ms < 1600 || options.insert_pause_ms > 600000)
        throw std::invalid_argument("--insert-pause-ms takes 1600 to 600000 (the verdict's lag is 1500 ms)");
    } else if (arg == "--skip" && i + 1 < argc) {
      // An option that comes last without its value misses its branch and ends as an unknown
      // argument.
      options.skipped.push_back(argv[++i]);
    } else if (options.minutes == 0 && !arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) {
      options.minutes = std::atoi(arg.c_str());
    } else {
      throw std::invalid_argument("unknown argument " + arg);
    }
  }
  if (options.minutes < 1 || options.minutes > 24 * 60) throw std::invalid_argument("MINUTES must be 1 to 1440");
  // The result is dropped; the call is made for its exception, before anything is started.
  soak::variants_without(options.skipped);  // a name that is no variant's is a wrong command line
  return options;
}

// Verdicts are stamped by the steady clock, the emulator's log by the system clock. Both starts
// stand for the same moment, so a verdict 90 s after steady_start becomes system_start + 90 s.
soak::Time to_system(Steady::time_point at, Steady::time_point steady_start, soak::Time system_start) {
  return system_start + std::chrono::duration_cast<std::chrono::system_clock::duration>(at - steady_start);
}

// Modules in the fixture at `end` that are not out yet.
int still_in(const fs::path& modsim_log, soak::Time end) {
  int count = 0;
  // Reads the whole log again on each call. Modules put in after `end` are passed over, as the
  // emulator goes on serving and the count might otherwise not reach 0.
  for (const soak::Served& served : soak::read_served(modsim_log))
    if (served.in <= end && !served.out) ++count;
  return count;
}

void print_sample(const soak::ProcSample& s, std::size_t verdicts) {
  std::printf("minute %.0f: RSS %.1f MiB, %d threads, %d descriptors; %zu verdicts so far\n", s.minute,
              static_cast<double>(s.rss_kib) / 1024.0, s.threads, s.descriptors, verdicts);
  // Flushed so that a redirected output shows the minute at once.
  std::fflush(stdout);
}

void print_outcome(const soak::Outcome& outcome, const soak::Variants& list) {
  // per variant: how many modules, their verdicts
  std::map<std::string, std::map<std::string, int>> tally;
  // A module with no status verdict is counted under "none".
  for (const auto& module : outcome.modules)
    ++tally[module.variant][module.first_verdict.empty() ? "none" : module.first_verdict];
  std::printf("modules checked: %zu (%d put in after the end left out)\n", outcome.modules.size(), outcome.excluded);
  // Goes by the list, not the map, to keep the queue's order and to show variants that were not
  // served.
  for (const auto& variant : list) {
    const auto found = tally.find(variant.name);
    std::printf("  %-32s", variant.name.c_str());
    if (found == tally.end()) {
      std::printf(" not served\n");
      continue;
    }
    for (const auto& [word, count] : found->second) std::printf(" %s %d", word.c_str(), count);
    std::printf("\n");
  }
  if (outcome.empty_slot_verdicts)
    std::printf("FAIL verdicts of an empty slot (no module in, none recorded): %d\n", outcome.empty_slot_verdicts);
  int faulty = 0;
  for (const auto& module : outcome.modules) {
    if (module.faults.empty()) continue;
    // Counts on past the limit, so that the number left out and the final total are right.
    if (++faulty <= kMaxLines) std::printf("MISMATCH %s\n", soak::describe(module).c_str());
  }
  if (faulty > kMaxLines) std::printf("... and %d more modules with mismatches\n", faulty - kMaxLines);
  for (std::size_t i = 0; i < outcome.strays.size() && i < kMaxLines; ++i)
    std::printf("STRAY %s\n", outcome.strays[i].c_str());
  if (outcome.strays.size() > kMaxLines) std::printf("... and %zu more strays\n", outcome.strays.size() - kMaxLines);
  std::printf("modules with mismatches: %d of %zu; evidence of no module: %zu\n", faulty, outcome.modules.size(),
              outcome.strays.size());
}

// The status service's verdicts polled while the station runs, and whether
// the station died meanwhile.
class StationPoll {
 public:
  // Keeps a reference, so the watch must outlive the poll.
  StationPoll(demo::VerdictWatch& watch, pid_t pid) : watch_(watch), pid_(pid) {}

  // A status service that fails is told and its time waited out.
  void poll_for(std::chrono::milliseconds how_long) {
    try {
      // No run reaches these targets, so the wait is bounded by how_long. The verdicts gather in
      // the watch meanwhile.
      watch_.wait_for(kEndless, how_long);
    } catch (const std::exception& error) {
      std::printf("status service: %s\n", error.what());
      // Looked at before the sleep, so that no time is spent waiting on a station that is gone.
      died_ = died_ || !soak::process_alive(pid_);
      // Without the sleep a service that fails at once would make the callers' loops spin.
      if (!died_) std::this_thread::sleep_for(how_long);
    }
    // The program does not run Qt's event loop, so pending events are handled here.
    QCoreApplication::processEvents();
    // Once true, died_ stays true.
    died_ = died_ || !soak::process_alive(pid_);
  }

  // For feed, which learns of the death from a missing sample.
  void station_died() { died_ = true; }
  bool died() const { return died_; }
  pid_t pid() const { return pid_; }

 private:
  static constexpr std::array<int, 4> kEndless{INT_MAX, INT_MAX, INT_MAX, INT_MAX};
  demo::VerdictWatch& watch_;
  const pid_t pid_;
  bool died_ = false;
};

// The fault variants served for `minutes`, the station sampled at the end of
// each; the samples.
std::vector<soak::ProcSample> feed(int minutes, StationPoll& poll, const demo::VerdictWatch& watch,
                                   Steady::time_point steady_start) {
  std::vector<soak::ProcSample> samples;
  for (int minute = 1; minute <= minutes && !poll.died() && !interrupted; ++minute) {
    // Counted from the start and not from the last sample, so delays do not add up over the
    // minutes.
    const auto mark = steady_start + std::chrono::minutes(minute);
    // Waits in steps of at most a second, so that a signal or a dead station is noticed soon and
    // not at the minute's end.
    while (Steady::now() < mark && !poll.died() && !interrupted)
      poll.poll_for(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::min<Steady::duration>(1s, mark - Steady::now())));
    // The loop above also ends early; no sample is taken then.
    if (poll.died() || interrupted) break;
    const auto sample = soak::sample_process(poll.pid(), minute);
    // The process went away between the last poll and the sample.
    if (!sample) {
      poll.station_died();
      break;
    }
    samples.push_back(*sample);
    print_sample(*sample, watch.verdicts().size());
  }
  return samples;
}

// The modules in at the end finish their tests and go out; then the
// database has every record file.
void let_finish(const demo::DemoStation& station, StationPoll& poll, soak::Time end_of_feed) {
  // A dead station finishes nothing, so neither limit is waited out.
  if (poll.died()) return;
  std::printf("soak: waiting for the modules in the fixture to finish\n");
  std::fflush(stdout);
  const auto limit = Steady::now() + kFinishLimit;
  // Goes on polling rather than sleeping, because the verdicts of the last modules have yet to be
  // seen.
  while (!poll.died() && !interrupted && Steady::now() < limit && still_in(station.modsim_log(), end_of_feed) > 0)
    poll.poll_for(1s);
  // Has its own 30 s, whatever the first wait used. Running out of either limit is no error here;
  // the check finds what is lacking.
  const auto caught_up = Steady::now() + kCatchUpLimit;
  // Refilled on each pass and not used; gather_evidence collects the unreadable files for the
  // report.
  std::vector<std::string> ignored;
  while (!poll.died() && !interrupted && Steady::now() < caught_up) {
    try {
      // With 120 record files and 118 rows the wait goes on; at 120 rows it ends.
      if (soak::read_rows(station.workdir() / "results" / "results.db").size() >=
          soak::read_records(station.workdir(), ignored).size())
        break;
    } catch (const std::exception&) {
    }
    // Also reached after a read that threw, so a database not readable yet is tried again a second
    // later.
    poll.poll_for(1s);
  }
}

// Called after the station has stopped, so that files and rows no longer change between the reads.
soak::Evidence gather_evidence(const demo::DemoStation& station, const demo::VerdictWatch& watch,
                               Steady::time_point steady_start, soak::Time system_start) {
  soak::Evidence evidence;
  evidence.served = soak::read_served(station.modsim_log());
  for (const demo::Verdict& verdict : watch.verdicts())
    evidence.verdicts.push_back(
        {verdict.slot, verdict.status, verdict.mac, to_system(verdict.seen_at, steady_start, system_start)});
  evidence.records = soak::read_records(station.workdir(), evidence.unreadable);
  // A database that cannot be read is noted and the rest still gathered. The run then fails
  // through `unreadable`, and also through the rows that are missing.
  try {
    evidence.rows = soak::read_rows(station.workdir() / "results" / "results.db");
  } catch (const std::exception& error) {
    evidence.unreadable.push_back(error.what());
  }
  evidence.logs = soak::read_logs(station.workdir(), evidence.unreadable);
  evidence.reports = soak::read_reports(station.workdir());
  return evidence;
}

void print_station_end(const std::vector<soak::ProcSample>& samples) {
  // There is no sample when the station died within the first minute.
  if (!samples.empty()) {
    const soak::ProcSample& last = samples.back();
    std::printf("station at the end: RSS %.1f MiB, %d threads, %d descriptors\n",
                static_cast<double>(last.rss_kib) / 1024.0, last.threads, last.descriptors);
  }
  const std::string growth = soak::growth_text(samples);
  std::printf("%s\n", growth.empty() ? "growth: needs two minutes or more" : growth.c_str());
}

int soak_run(const Options& options, const fs::path& dir) {
  const soak::Variants list = soak::variants_without(options.skipped);
  const std::string scenario = (dir / "scenario.json").string();
  // The temporary stream closes at the end of the statement, so the scenario is on disk before the
  // station starts.
  std::ofstream(scenario) << soak::scenario(list, options.insert_pause_ms).dump(1) << '\n';
  demo::DemoStation station({dir, scenario, "", true, true, "offscreen", {}});
  station.start();
  const pid_t pid = static_cast<pid_t>(station.station_pid());
  std::printf("soak: %d minutes, station pid %d, %zu fault variants in every slot, files in %s\n", options.minutes, pid,
              list.size(), dir.c_str());
  for (const std::string& name : options.skipped) std::printf("soak: left out: %s\n", name.c_str());
  std::fflush(stdout);

  demo::StatusLink link(station.status_port());
  demo::VerdictWatch watch(link, 200ms);
  // The two clocks are read one right after the other, because to_system takes them for the same
  // moment.
  const auto steady_start = Steady::now();
  const auto system_start = std::chrono::system_clock::now();
  link.start_all();
  StationPoll poll(watch, pid);
  const std::vector<soak::ProcSample> samples = feed(options.minutes, poll, watch, steady_start);
  // Taken before the wait: modules put in later are excluded from the check, those in now get time
  // to finish.
  const soak::Time end_of_feed = std::chrono::system_clock::now();
  if (interrupted) {
    // An interrupted run is not judged, as its modules were cut off at some arbitrary point.
    std::printf("soak: interrupted\n");
    return 1;
  }
  let_finish(station, poll, end_of_feed);
  // Asked before stop(), after which the process is gone on purpose. It catches a death after the
  // last poll.
  const bool running = soak::process_alive(pid);
  station.stop();
  // The signal may also have come while the last modules were finishing.
  if (interrupted) return 1;

  const soak::Evidence evidence = gather_evidence(station, watch, steady_start, system_start);
  // `list` is the one the scenario was written from, as the check finds each module's variant by
  // its place in it.
  const soak::Outcome outcome = soak::check(evidence, list, end_of_feed);
  std::printf("\n");
  print_outcome(outcome, list);
  for (const std::string& what : evidence.unreadable) std::printf("UNREADABLE %s\n", what.c_str());
  print_station_end(samples);
  const bool died = poll.died();
  if (died || !running) std::printf("STATION DIED (output in %s)\n", station.station_output().c_str());
  // Evidence that could not be read fails the run even if the modules match, since it was left out
  // of the comparison.
  const bool ok = outcome.ok() && evidence.unreadable.empty() && !died && running;
  std::printf("soak: %s\n", ok ? "every module has exactly what it should" : "FAILED");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    // Parsed before anything is created, so a wrong command line leaves no folder behind.
    options = parse(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kav-soak: %s\nusage: kav-soak MINUTES [--keep] [--insert-pause-ms N] [--skip VARIANT]...\n",
                 error.what());
    return 2;
  }
  QCoreApplication app(argc, argv);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // mkdtemp writes the folder's name over the X's, so this must be an array of its own and not a
  // pointer to a literal.
  char pattern[] = "/tmp/kav-soak.XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("kav-soak: mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  // Stays 1 when soak_run throws, so the files are then kept as for a failed run.
  int status = 1;
  try {
    status = soak_run(options, dir);
  } catch (const std::exception& error) {
    std::printf("kav-soak: %s\n", error.what());
  }
  if (status == 0 && !options.keep) {
    // A folder that cannot be removed neither throws nor changes the exit status.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  } else {
    std::printf("soak: files kept in %s\n", dir.c_str());
  }
  return status;
}
