// The time from a module's verdict to its UnitsTested at a consumer of the
// line's broker: kav-station and kav-modsim as programs, four slots with
// auto start through good modules, a real RabbitMQ, the independent
// consumer. A verdict's moment is its record's end time; the arrival is the
// consumer's clock when the message reached it, on the same machine.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <thread>

#include "cfx_bench.h"
#include "results/test_record.h"
#include "rig/common_conf.h"
#include "rig/demo_station.h"
#include "rig/status_link.h"
#include "support/cfx_consumer.h"
#include "support/rabbit_server.h"
#include "support/temp_dir.h"

namespace cfxbench {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Must agree with the slots that the demo station runs, since the expected number of messages is
// this times per_slot.
constexpr int kSlots = 4;
// The comparison is strict: a p99 of exactly 100 ms misses the goal.
constexpr double kGoalMs = 100;

// "2026-12-20T01:02:03.456+01:00" as milliseconds since the epoch.
double epoch_ms(const std::string& text) {
  std::tm parts{};
  int millis = 0, offset_h = 0, offset_m = 0;
  char sign = '+';
  // All ten fields must be read, or the text is refused. The fraction is taken as a whole number
  // of milliseconds, so it needs three digits: ".5" would count as 5 ms, not 500.
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%d%c%d:%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis, &sign, &offset_h, &offset_m) != 10)
    throw std::runtime_error("not a record time: " + text);
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  // The sign applies to hours and minutes together: -03:30 is -12600 s. Local time is UTC plus the
  // offset, hence the subtraction below: 01:02:03.456+01:00 becomes 00:02:03.456 UTC. timegm reads
  // the fields as UTC, whatever the machine's time zone.
  const double offset_s = (offset_h * 3600.0 + offset_m * 60.0) * (sign == '-' ? -1 : 1);
  return (static_cast<double>(timegm(&parts)) - offset_s) * 1000.0 + millis;
}

// Takes the nearest rank without interpolating, on a sorted copy. The values must not be empty, as
// size() - 1 would wrap around. With 40 values, share 0.5 gives index 20 and share 0.99 gives 39,
// the largest.
double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(share * (values.size() - 1) + 0.5));
  return values[at];
}

}  // namespace

int run_latency(int per_slot) {
  testsupport::RabbitServer broker;
  testsupport::CfxConsumer consumer(broker.url());
  testsupport::TempDir dir;
  json modules = json::array();
  for (int i = 0; i < per_slot; ++i) modules.push_back({{"family", "KAV200-L7"}, {"part", "KAV200-L7A"}});
  json scenario = {{"insert_pause_ms", 1000}, {"slots", json::array()}};
  for (int slot = 1; slot <= kSlots; ++slot) scenario["slots"].push_back({{"slot", slot}, {"modules", modules}});
  const std::string scenario_file = (dir.path() / "scenario.json").string();
  // The temporary stream closes at the end of this statement, so the scenario is complete on disk
  // before the station starts.
  std::ofstream(scenario_file) << scenario.dump(2);
  const std::string url = broker.url();
  // The callback writes the broker's address into the station's configuration. It refers to url,
  // which therefore has to outlive the station.
  demo::DemoStation station(
      {dir.path() / "run", scenario_file, "KAV200-L7A", true, true, "offscreen", [&url](const fs::path& workdir) {
         demo::add_common_conf(workdir, {{"cfx_broker", url}, {"cfx_heartbeat_s", "300"}});
       }});
  station.start();
  demo::StatusLink link(station.status_port());
  link.start_all();

  const std::size_t wanted = static_cast<std::size_t>(kSlots * per_slot);
  std::map<std::string, double> arrival;  // transaction to the consumer's clock
  // A minute plus half a minute for each module of a slot: ten modules allow 360 s. When it
  // passes, the loop ends and the count below decides.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 + 30 * per_slot);
  while (arrival.size() < wanted && std::chrono::steady_clock::now() < deadline) {
    for (const json& line : consumer.wait_for(0, std::chrono::milliseconds(500))) {
      const json& envelope = line.at("body");
      if (envelope.at("MessageName") != "CFX.Production.TestAndInspection.UnitsTested") continue;
      // emplace keeps the first arrival of a transaction, so meeting the same message again does
      // not move its time.
      arrival.emplace(envelope.at("MessageBody").at("TransactionId").get<std::string>(),
                      line.at("received_at_ms").get<double>());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  station.stop();
  std::vector<double> latencies;
  for (const auto& entry : fs::directory_iterator(station.workdir() / "record")) {
    if (entry.path().extension() != ".json") continue;
    const results::TestRecord record = results::read_record_file(entry.path().string());
    // A record's id is its message's TransactionId, which joins the verdict's time to the arrival.
    // Records without an arrival are left out here and show up as a shortfall below.
    const auto at = arrival.find(record.record_id);
    if (at != arrival.end()) latencies.push_back(at->second - epoch_ms(record.end_time));
  }
  // Besides refusing an incomplete run, this keeps percentile from getting an empty list, as long
  // as per_slot is at least 1.
  if (latencies.size() < wanted) {
    std::printf("cfx latency: only %zu of %zu modules reached the consumer\n", latencies.size(), wanted);
    return 1;
  }
  const double median = percentile(latencies, 0.5), p99 = percentile(latencies, 0.99);
  std::printf(
      "cfx latency, verdict to UnitsTested at the consumer, %zu modules on %d slots: median %.1f ms, "
      "p99 %.1f ms, max %.1f ms (goal p99 < %.0f ms: %s)\n",
      latencies.size(), kSlots, median, p99, percentile(latencies, 1.0), kGoalMs, p99 < kGoalMs ? "met" : "NOT met");
  return p99 < kGoalMs ? 0 : 1;
}

}  // namespace cfxbench
