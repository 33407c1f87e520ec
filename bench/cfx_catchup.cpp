// The CFX outbox's catch-up after an outage: 10,000 UnitsTested messages of
// a module with its RF figures (about 4.5 KB each) wait in the outbox while the
// broker (a RabbitMQ node started for the run) is down; then it comes up.
// Prints messages a second until the broker has accepted all, and until an
// independent consumer has received all.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cfx/amqp_sender.h"
#include "cfx_bench.h"
#include "cfx/outbox.h"
#include "support/cfx_consumer.h"
#include "support/rabbit_server.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Also the count that the consumer has to reach before the run passes, and the numerator of both
// printed rates.
constexpr int kMessages = 10'000;
constexpr int kSteps = 6;
constexpr int kRfItems = 10;
const std::string kHandle = "kav.station.bench";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A UnitsTested envelope as large as a module's with every RF figure.
std::string units_tested(int n) {
  using Json = nlohmann::ordered_json;
  // The base has twelve digits, so the id has the same length for each n below kMessages: n = 7
  // ends in 100000000007. Distinct n give distinct ids.
  const std::string id = "0f8e4c2a-1b3d-4e5f-8a9b-" + std::to_string(100000000000 + n);
  Json tests = Json::array();
  for (int step = 0; step < kSteps; ++step) {
    Json test{{"UniqueIdentifier", id + "-" + std::to_string(step)},
              {"TestName", "step_" + std::to_string(step)},
              {"TestStartTime", "2026-12-20T01:02:03.456+01:00"},
              {"TestEndTime", "2026-12-20T01:02:04.789+01:00"},
              {"Result", "Passed"},
              {"Measurements", Json::array()}};
    // The first step alone carries measurements; the later steps keep the empty array. With ten
    // items the values run from 15.25 to 24.25, inside the limits 10 and 30, which agrees with the
    // "Passed" beside them.
    if (step == 0) {
      for (int item = 0; item < kRfItems; ++item) {
        test["Measurements"].push_back(
            {{"$type", "CFX.Structures.NumericMeasurement, CFX"},
             {"MeasurementName", "rf_item_" + std::to_string(item)},
             {"TimeRecorded", "2026-12-20T01:02:03.999+01:00"},
             {"Sequence", 1},
             {"Result", "Passed"},
             {"MeasuredValue",
              {{"Value", 15.25 + item}, {"MinimumAcceptableValue", 10.0}, {"MaximumAcceptableValue", 30.0}}}});
      }
    }
    tests.push_back(test);
  }
  // The extra pair of braces around the unit makes TestedUnits an array of one object rather than
  // an object. The unit's position cycles through 1 to 4: n = 6 gives 3.
  const Json body{{"TransactionId", id},
                  {"TestMethod", "Functional"},
                  {"Tester", "line-4-operator"},
                  {"RecipeName", "thresholds_KAV200.xlsx"},
                  {"RecipeRevision", std::string(64, 'a')},
                  {"TestedUnits",
                   {{{"UnitIdentifier", "A4:CF:12:00:" + std::to_string(n % 100)},
                     {"UnitPositionNumber", n % 4 + 1},
                     {"OverallResult", "Passed"},
                     {"Tests", tests}}}}};
  const Json envelope{{"MessageName", "CFX.Production.TestAndInspection.UnitsTested"},
                      {"Version", "2.1"},
                      {"TimeStamp", "2026-12-20T01:02:05.000+01:00"},
                      {"UniqueID", id},
                      {"Source", kHandle},
                      {"Target", nullptr},
                      {"RequestID", nullptr},
                      {"MessageBody", body}};
  return envelope.dump();
}

}  // namespace

namespace cfxbench {

// The order is what makes this an outage: the broker goes down, the outbox is filled, the sender
// starts with nothing to connect to, and then the broker comes back. Returns 1 when the sender
// does not connect within a minute or when messages are still missing after the waits.
int run_catchup() {
  testsupport::RabbitServer broker;
  broker.stop();
  testsupport::TempDir dir;
  cfx::Outbox outbox(dir.path() / "outbox", std::uintmax_t{1} << 30);
  const auto fill = Clock::now();
  std::size_t bytes = 0;
  for (int n = 0; n < kMessages; ++n) {
    const std::string body = units_tested(n);
    bytes += body.size();
    outbox.put(cfx::MessageKind::test, kHandle + ".CFX.Production.TestAndInspection.UnitsTested", body);
  }
  std::printf("cfx catch-up: %d messages of %.1f KB on average put in %.1f s\n", kMessages,
              static_cast<double>(bytes) / kMessages / 1024.0, seconds_since(fill));

  std::mutex mutex;  // guards up_at
  std::condition_variable came_up;
  std::optional<Clock::time_point> up_at;
  cfx::AmqpSender::Options options;
  // The port and the URL are read while the broker is down, so the measurement relies on start()
  // bringing it back at the same place.
  options.broker = {false, "", "127.0.0.1", broker.port(), broker.url()};
  options.address = "/exchange/amq.topic";
  options.max_retry = 1s;  // the back-off is not what is measured
  // The callback holds references to mutex, came_up and up_at. They are declared before the sender
  // and so are destroyed after it. Reports of a lost or failed connection return early and leave
  // up_at empty.
  cfx::AmqpSender sender(options, outbox, [&](bool up, const std::string&) {
    if (!up) return;
    std::lock_guard lock(mutex);
    up_at = Clock::now();
    came_up.notify_all();
  });
  broker.start();
  testsupport::CfxConsumer consumer(broker.url());
  {
    std::unique_lock lock(mutex);
    // The predicate also covers a connection made before this wait begins, when the notification
    // has already gone by. Past this block up_at holds a value, so it can be dereferenced.
    if (!came_up.wait_for(lock, 60s, [&] { return up_at.has_value(); })) {
      std::printf("cfx catch-up: the sender did not reach the broker\n");
      return 1;
    }
  }
  // The accepted time is read before the wait for the consumer, so that wait does not count in it.
  // Both times start at up_at, and the received time is never the shorter one, even if the
  // consumer had everything earlier.
  const bool idle = sender.wait_idle(300s);
  const double accepted_s = seconds_since(*up_at);
  const auto received = consumer.wait_for(kMessages, 300s);
  const double received_s = seconds_since(*up_at);
  if (!idle || received.size() < kMessages) {
    std::printf("cfx catch-up: incomplete: %zu left in the outbox, %zu received\n", outbox.size(), received.size());
    return 1;
  }
  // For example, 10,000 messages accepted in 4 s print as 2500 messages/s. The goal in the next
  // line is printed for the reader and does not affect the return value.
  std::printf("cfx catch-up: all accepted by the broker in %.2f s: %.0f messages/s\n", accepted_s,
              kMessages / accepted_s);
  std::printf("cfx catch-up: all received by the consumer in %.2f s: %.0f messages/s (goal: at least 1000)\n",
              received_s, kMessages / received_s);
  return 0;
}

}  // namespace cfxbench
