// The line view under a line's load: 10 million records over 30 days in a
// PostgreSQL server started for the run, 50 simulated stations (200 slots)
// each changing a slot every second, kav-line serving them. Prints the API
// calls' median and p99 times, the change-to-event latency seen by an event
// stream client, and kav-line's CPU share over the run.
#include <QCoreApplication>
#include <QSqlQuery>
#include <QVariant>

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "line_fixture.h"
#include "results/results_url.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr long long kRecords = 10'000'000;
// Must divide kRecords evenly, or the last chunk would run past it.
constexpr long long kFillChunk = 1'000'000;
constexpr int kStations = 50;
constexpr auto kQuietRun = 30s;  // the stations' changes alone
constexpr auto kRun = 60s;       // and the API calls
constexpr long long kDayMs = 86'400'000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The figures of one row of the result table. The defaults describe a call that never succeeded: n
// is 0 and the times are 0.
struct Spread {
  double median = 0, p99 = 0, max = 0;
  std::size_t n = 0;
};

Spread spread(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    // The index is q times the size, rounded down: of ten values the median is index 5 and the p99
    // index 9. The min keeps the index inside the list for a q of 1.
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
  };
  return {at(0.5), at(0.99), values.back(), values.size()};
}

// The records of a line over the last 30 days, one statement a million,
// with one RF figure each.
void fill(results::ResultsStore& store, std::int64_t now) {
  const std::int64_t first = now - 30 * kDayMs;
  // Integer division gives 259 ms between records. The truncation leaves the newest record about
  // 33 minutes before now, so none lies in the future.
  const std::int64_t step = 30 * kDayMs / kRecords;
  for (long long from = 0; from < kRecords; from += kFillChunk) {
    const auto start = Clock::now();
    // generate_series includes both ends, hence the - 1; without it, neighbouring chunks would
    // share a record id.
    const QString range =
        QString("FROM generate_series(%1::bigint, %2::bigint) AS g").arg(from).arg(from + kFillChunk - 1);
    // An SQL expression in g, used by both inserts, so that a record and its RF figure carry the
    // same start time.
    const QString at = QString("%1 + g * %2").arg(first).arg(step);
    // Everything is derived from g, so the data is the same in each run apart from the times. For
    // g = 123: host-23, line L23, slot 3, family KAV200-L7 (SQL arrays count from 1), and FAIL
    // with 'RF TEST FIELDS:', as 123 % 10 is 3. Halving g for the MAC gives g = 122 and 123 the
    // same module, so modules come back for a second test.
    store.exec(
        "INSERT INTO records (record_id, station_host, slot, chip_family, part_number, mac, serial_number,"
        " start_time, start_ms, end_time, duration_s, verdict, failing_key, rf_passes, record_json, fac_sid)"
        " SELECT 'b' || g, 'host-' || (g % 50), (g / 50) % 4 + 1, (ARRAY['KAV200-L7', 'KAV110', 'KAV200'])[g % 3 + 1],"
        " 'P', lpad(to_hex(g / 2), 12, '0'), NULL, '', " +
        at +
        ", '', 12.0,"
        " CASE WHEN g % 10 = 3 THEN 'FAIL' ELSE 'PASS' END,"
        " CASE WHEN g % 10 = 3 THEN (ARRAY['RF TEST FIELDS:', 'SYNC', 'GPIO TEST FIELDS:'])[g / 10 % 3 + 1] END,"
        " CASE WHEN g % 7 = 0 THEN 2 ELSE 1 END, '{}', 'L' || (g % 50) " +
        range);
    // The multiplier scatters neighbouring records over the range: the values lie from 17 to just
    // under 19.5, inside the limits 15 and 20, so 'PASS' holds for each row. g = 1 gives 19.2975.
    store.exec(
        "INSERT INTO rf_items (record_id, seq, chip_family, start_ms, item, value, low, high, result, pass)"
        " SELECT 'b' || g, 1, (ARRAY['KAV200-L7', 'KAV110', 'KAV200'])[g % 3 + 1], " +
        at + ", 'txpwr', 17 + ((g * 7919) % 1000) / 400.0, 15, 20, 'PASS', 1 " + range);
    std::printf("  records %lld to %lld: %.1f s\n", from, from + kFillChunk - 1, ms_since(start) / 1000);
    std::fflush(stdout);
  }
  // as autovacuum leaves a database at rest: the covering indexes read alone
  store.exec("VACUUM ANALYZE");
}

// Every slot of every station a change a second, spread over the second;
// the heartbeats every 5 s.
void simulate(results::ResultsStore& store, const std::atomic<bool>& stop) {
  static const char* const kWords[] = {"IDLE", "SYNC", "Loading", "RUN", "PASS", "FAIL"};
  // Both statements are prepared once and bound anew for each run. The values are bound by
  // position, so the addBindValue calls must follow the order of the question marks.
  QSqlQuery slot =
      store.query("UPDATE slot_state SET state = ?, since_ms = ? WHERE fac_sid = ? AND host = ? AND slot = ?");
  QSqlQuery beat = store.query("UPDATE station_state SET heartbeat_ms = ? WHERE fac_sid = ? AND host = ?");
  const auto start = Clock::now();
  for (long long i = 0; !stop; ++i) {
    // The wake-up times are counted from the start, not from the last update, so a slow update is
    // caught up instead of stretching the schedule. 200 slots at 5 ms make a round of one second.
    std::this_thread::sleep_until(start + i * 5ms);
    // k numbers the slots across the stations: i = 205 gives k = 5, which is slot 2 of station L1.
    const int k = static_cast<int>(i % (kStations * 4));
    const int station = k / 4;
    // The round number is added to k, so a slot moves to the next word in each round and its state
    // really changes: slot k = 5 goes from FAIL in round 0 to IDLE in round 1.
    slot.addBindValue(kWords[(i / (kStations * 4) + k) % 6]);
    slot.addBindValue(QVariant::fromValue<qlonglong>(linetest::now_ms()));
    slot.addBindValue(QString("L%1").arg(station));
    slot.addBindValue(QString("host-%1").arg(station));
    slot.addBindValue(k % 4 + 1);
    store.run(slot);
    // 1000 steps of 5 ms are the 5 s between heartbeats. The 50 updates go out in one burst.
    if (i % 1000 == 0) {
      for (int s = 0; s < kStations; ++s) {
        beat.addBindValue(QVariant::fromValue<qlonglong>(linetest::now_ms()));
        beat.addBindValue(QString("L%1").arg(s));
        beat.addBindValue(QString("host-%1").arg(s));
        store.run(beat);
      }
    }
  }
}

// Milliseconds from each slot change (its since_ms) to its event's arrival.
void read_events(int port, std::vector<double>& latencies, std::mutex& mutex, const std::atomic<bool>& stop) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  std::string pending;
  // Get blocks this thread for as long as the stream lasts; the receiver is called with whatever
  // bytes have arrived, not with whole events.
  client.Get("/api/events", [&](const char* data, size_t size) {
    // Taken before the parsing, so that this client's own work does not count as latency.
    const std::int64_t arrived = linetest::now_ms();
    pending.append(data, size);
    // A blank line ends an event. One chunk may bring several events or part of one; an unfinished
    // rest stays in pending until more bytes come.
    for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
      const std::string event = pending.substr(0, end);
      pending.erase(0, end + 2);
      const auto data_at = event.find("data: ");
      // An event without a data field carries no station and gives no sample.
      if (data_at == std::string::npos) continue;
      const auto station = nlohmann::json::parse(event.substr(data_at + 6));
      // the change that made the event: a slot's or the heartbeat
      std::int64_t newest = station["heartbeat_ms"];
      // simulate stamps both kinds of time with the same now_ms on this machine, so the newest one
      // can be subtracted directly from the arrival time.
      for (const auto& s : station["slots"]) newest = std::max<std::int64_t>(newest, s["since_ms"]);
      std::lock_guard lock(mutex);
      latencies.push_back(static_cast<double>(arrived - newest));
    }
    // Returning false makes Get return. The flag is looked at only when bytes arrive, so the
    // thread ends with the first chunk after stop is set, or when the stream itself ends.
    return !stop;
  });
}

// User and system time of the process so far, in clock ticks. It is a running total, so callers
// subtract two readings. The process must still exist.
long long cpu_ticks(qint64 pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program's name stands in parentheses as field 2 and may itself contain spaces or
  // parentheses. Reading on after the last ')' makes the first word field 3, where the count below
  // starts.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (const std::string why = testsupport::PgServer::missing(); !why.empty()) {
    std::fprintf(stderr, "bench_line: %s\n", why.c_str());
    return 1;
  }
  linetest::LineDatabase database;
  // This one moment anchors both the records and the "since" times of the calls, so the windows
  // fit the data however long the filling takes.
  const std::int64_t now = linetest::now_ms();
  std::printf("filling %lld records over 30 days\n", kRecords);
  std::fflush(stdout);
  const auto filling = Clock::now();
  fill(database.store(), now);
  std::printf("filled in %.0f s\n", ms_since(filling) / 1000);
  // simulate only updates rows, and an UPDATE of a missing row changes nothing, so the stations
  // and slots have to exist first, under the names it uses.
  for (int s = 0; s < kStations; ++s) {
    const std::string fac = "L" + std::to_string(s), host = "host-" + std::to_string(s);
    database.put_station(fac, host, "KAV200-L7A", "KAV200-L7", now);
    for (int slot = 1; slot <= 4; ++slot) database.put_slot(fac, host, slot, "IDLE");
  }

  linetest::KavLine line(database.url());
  std::atomic<bool> stop{false};
  std::mutex mutex;  // guards latencies
  std::vector<double> latencies;
  std::thread events([&] { read_events(line.port(), latencies, mutex, stop); });
  // The thread opens its own store, because a Qt SQL connection may be used only in the thread
  // that created it.
  std::thread stations([&] {
    results::ResultsStore store(results::parse_results_url(database.url()));
    simulate(store, stop);
  });

  // Encoded because characters such as '+' have a meaning of their own in a query string.
  const std::string month = httplib::detail::encode_query_param(linetest::iso(now - 30 * kDayMs + 60000));
  // today from midnight grows through the day: the last 24 hours are what
  // today's calls read at its end
  const std::string day = httplib::detail::encode_query_param(linetest::iso(now - kDayMs + 60000));
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"yield today", "/api/yield"},
      {"yield 24 h", "/api/yield?since=" + day},
      {"yield 30 days", "/api/yield?since=" + month},
      {"rf today", "/api/rf?item=txpwr&family=KAV200-L7"},
      {"rf 24 h", "/api/rf?item=txpwr&family=KAV200-L7&since=" + day},
      {"rf 30 days", "/api/rf?item=txpwr&family=KAV200-L7&since=" + month},
      {"stations today", "/api/stations"},
      {"stations 24 h", "/api/stations?since=" + day},
      {"pareto 30 days", "/api/pareto?since=" + month},
  };
  // times[c] belongs to calls[c]; the table at the end relies on that pairing.
  std::vector<std::vector<double>> times(calls.size());
  httplib::Client client("127.0.0.1", line.port());
  client.set_read_timeout(60, 0);
  // Lets the event stream and the stations get going before the first CPU reading.
  std::this_thread::sleep_for(2s);
  const long long quiet_ticks_before = cpu_ticks(line.pid());
  const auto quiet_start = Clock::now();
  std::this_thread::sleep_for(kQuietRun);
  const double quiet_s = ms_since(quiet_start) / 1000;
  const long long quiet_ticks = cpu_ticks(line.pid()) - quiet_ticks_before;
  // A new reading, so that the quiet phase's ticks do not count in the phase with the API calls.
  const long long ticks_before = cpu_ticks(line.pid());
  const auto run_start = Clock::now();
  // the calls a few times a second between them: a dozen pages open
  while (Clock::now() - run_start < kRun) {
    for (std::size_t c = 0; c < calls.size(); ++c) {
      const auto start = Clock::now();
      const auto res = client.Get(calls[c].second);
      // A call without an answer or with a status other than 200 is reported and gives no time, so
      // it shows as a lower n in the table. It does not change the exit code.
      if (!res || res->status != 200) {
        std::fprintf(stderr, "bench_line: %s failed: %s\n", calls[c].first.c_str(),
                     res ? res->body.c_str() : "no answer");
        continue;
      }
      times[c].push_back(ms_since(start));
    }
    std::this_thread::sleep_for(500ms);
  }
  // Both readings come before the threads are stopped, which keeps the shutdown out of the CPU
  // share. The time is measured, as the last round of calls may run past kRun.
  const double wall_s = ms_since(run_start) / 1000;
  const long long ticks = cpu_ticks(line.pid()) - ticks_before;
  stop = true;
  stations.join();
  events.join();

  std::printf("\n%-16s %6s %10s %10s %10s\n", "call", "n", "median ms", "p99 ms", "max ms");
  for (std::size_t c = 0; c < calls.size(); ++c) {
    const Spread s = spread(times[c]);
    std::printf("%-16s %6zu %10.1f %10.1f %10.1f\n", calls[c].first.c_str(), s.n, s.median, s.p99, s.max);
  }
  {
    std::lock_guard lock(mutex);
    const Spread s = spread(latencies);
    std::printf("%-16s %6zu %10.1f %10.1f %10.1f\n", "change to event", s.n, s.median, s.p99, s.max);
  }
  const auto share = [](long long used, double seconds) {
    // Ticks over ticks a second are CPU seconds: at 100 ticks a second, 150 ticks in 30 s are 5 %
    // of a core. Work on several cores can exceed 100 %.
    return 100.0 * static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
  };
  std::printf(
      "kav-line CPU: %.1f %% of a core over %.0f s of the stations' changes alone, %.1f %% over %.0f s with"
      " the API calls\n",
      share(quiet_ticks, quiet_s), quiet_s, share(ticks, wall_s), wall_s);
  return 0;
}
