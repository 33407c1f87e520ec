// The station as a line's CFX endpoint: kav-station and kav-modsim as
// programs, a real RabbitMQ, and an independent consumer reading what the
// line's MES would read.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <thread>

#include "cfx/envelope.h"
#include "e2e_rig.h"
#include "mes_responder.h"
#include "results/file_digest.h"
#include "results/test_record.h"
#include "rig/common_conf.h"
#include "support/cfx_consumer.h"
#include "support/rabbit_server.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Strings = std::vector<std::string>;

testsupport::RabbitServer* broker = nullptr;

// One broker for the program: a node takes seconds to start.
class BrokerEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (!testsupport::RabbitServer::missing().empty()) return;
    server_ = std::make_unique<testsupport::RabbitServer>();
    broker = server_.get();
  }
  void TearDown() override {
    broker = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<testsupport::RabbitServer> server_;
};

const testing::Environment* const environment = testing::AddGlobalTestEnvironment(new BrokerEnvironment);

const json kGood = {{"family", "KAV200-L7"}, {"part", "KAV200-L7A"}};
// a TX power the limits refuse, on both RF passes
const json kWeakTx = {{"family", "KAV200-L7"},
                      {"part", "KAV200-L7A"},
                      {"rf", {{"overrides", {{"txp_result", " 50,80,79,"}}}, {"overrides_always", true}}}};

// the demo's test flow: the flash id check off, the firmware check on
const Strings kPassSteps{
    "SYNC", "CHIP CHECK", "LOAD RAM FIELDS:", "RF TEST FIELDS:", "GPIO TEST FIELDS:", "FIRMWARE CHECK FIELDS:"};

// The station's working directory with the endpoint on, as a line engineer sets it up.
std::function<void(const fs::path&)> with_cfx(const std::string& handle, std::string broker_url = {}) {
  return [handle, broker_url](const fs::path& workdir) {
    demo::add_common_conf(workdir, {{"cfx_broker", broker_url.empty() ? broker->url() : broker_url},
                                    {"cfx_handle", handle},
                                    {"cfx_heartbeat_s", "300"}});
  };
}

std::vector<results::TestRecord> records_of(const fs::path& workdir) {
  std::vector<results::TestRecord> records;
  for (const auto& entry : fs::directory_iterator(workdir / "record"))
    if (entry.path().extension() == ".json") records.push_back(results::read_record_file(entry.path().string()));
  std::sort(records.begin(), records.end(),
            [](const results::TestRecord& a, const results::TestRecord& b) { return a.start_time < b.start_time; });
  return records;
}

const results::TestRecord& record_in(const std::vector<results::TestRecord>& records, int slot) {
  for (const auto& record : records)
    if (record.slot == slot) return record;
  throw std::runtime_error("no record of slot " + std::to_string(slot));
}

// The envelopes a station of `handle` sent, each once (a resend after a lost
// link carries the same UniqueID), in their order of first arrival.
class Received {
 public:
  explicit Received(std::vector<json> lines, const std::string& handle) {
    std::set<std::string> seen;
    for (json& line : lines) {
      json& envelope = line.at("body");
      if (envelope.at("Source") != handle) continue;
      if (!seen.insert(envelope.at("UniqueID").get<std::string>()).second) continue;
      envelopes.push_back(envelope);
      properties.push_back(std::move(line));
    }
  }
  Strings names() const {
    Strings found;
    for (const json& envelope : envelopes) found.push_back(envelope.at("MessageName").get<std::string>());
    return found;
  }
  // The bodies of one module's messages, in order.
  std::vector<json> of_transaction(const std::string& id) const {
    std::vector<json> found;
    for (const json& envelope : envelopes) {
      const json& body = envelope.at("MessageBody");
      const std::string name = envelope.at("MessageName");
      if ((body.contains("TransactionID") && body["TransactionID"] == id) ||
          (body.contains("TransactionId") && body["TransactionId"] == id))
        found.push_back(envelope);
    }
    return found;
  }
  std::vector<json> envelopes;
  std::vector<json> properties;  // the consumer's whole line of each
};

// Waits until the consumer has `count` distinct messages of `handle`.
Received wait_for(testsupport::CfxConsumer& consumer, const std::string& handle, std::size_t count,
                  std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::within(limit);
  for (;;) {
    Received received(consumer.wait_for(0, 200ms), handle);
    if (received.envelopes.size() >= count || std::chrono::steady_clock::now() >= deadline) return received;
    std::this_thread::sleep_for(200ms);
  }
}

Strings work_names(const std::vector<json>& envelopes) {
  Strings names;
  for (const json& envelope : envelopes) names.push_back(envelope.at("MessageName").get<std::string>());
  return names;
}

// The codes of the faults that occurred, in order.
Strings fault_codes(const Received& received) {
  Strings codes;
  for (const json& envelope : received.envelopes)
    if (envelope.at("MessageName") == "CFX.ResourcePerformance.FaultOccurred")
      codes.push_back(envelope.at("MessageBody").at("Fault").at("FaultCode"));
  return codes;
}

// The messages but the faults: a slot of the scenario's without a module
// has no port, which is a fault of the station's.
Strings names_but_faults(const Received& received) {
  Strings names;
  for (const std::string& name : received.names())
    if (name != "CFX.ResourcePerformance.FaultOccurred") names.push_back(name);
  return names;
}

const Strings kWork{"CFX.Production.WorkStarted", "CFX.Production.TestAndInspection.UnitsTested",
                    "CFX.Production.WorkCompleted"};

std::size_t outbox_files(const fs::path& workdir) {
  const fs::path outbox = workdir / "cfx" / "outbox";
  if (!fs::exists(outbox)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(outbox), fs::directory_iterator()));
}

class CfxStation : public testing::Test {
 protected:
  void SetUp() override {
    if (!broker) GTEST_SKIP() << testsupport::RabbitServer::missing();
  }
};

// One module passes with its serial number, one fails on its TX power: the
// MES sees each in three messages inside one busy spell of the station.
TEST_F(CfxStation, APassAndAFailEveryMessageInOrderFieldByField) {
  const std::string handle = "kav.station.pass-and-fail";
  testsupport::CfxConsumer consumer(broker->url());
  const json scenario = {{"slots", {{{"slot", 1}, {"modules", {kGood}}}, {{"slot", 2}, {"modules", {kWeakTx}}}}}};
  StationRun run(scenario, "KAV200-L7A", false, with_cfx(handle));
  run.link().set_sn(1, "SN-0001");
  run.start_and_wait({1, 1, 0, 0});
  ASSERT_EQ(run.statuses(1), Strings{"PASS"});
  ASSERT_EQ(run.statuses(2), Strings{"FAIL"});

  const Received received = wait_for(consumer, handle, 11);
  // the emulator serves no port for slots 3 and 4
  EXPECT_EQ(fault_codes(received), (Strings{"PORT_DUT3", "PORT_DUT4"}));
  const Strings names = names_but_faults(received);
  ASSERT_EQ(names.size(), 9u) << json(received.names()).dump();
  EXPECT_EQ(names.front(), "CFX.EndpointConnected");
  EXPECT_EQ(names[1], "CFX.ResourcePerformance.StationStateChanged");
  EXPECT_EQ(names.back(), "CFX.ResourcePerformance.StationStateChanged");
  std::vector<json> changes;
  for (const json& envelope : received.envelopes)
    if (envelope.at("MessageName") == "CFX.ResourcePerformance.StationStateChanged")
      changes.push_back(envelope.at("MessageBody"));
  ASSERT_EQ(changes.size(), 2u);
  const json& busy = changes[0];
  const json& idle = changes[1];
  EXPECT_EQ(busy.at("OldState"), "2200");  // standby, no product
  EXPECT_EQ(busy.at("NewState"), "1100");  // productive, regular work
  EXPECT_EQ(busy.at("NewState"), idle.at("OldState"));
  EXPECT_EQ(busy.at("OldState"), idle.at("NewState"));

  for (std::size_t i = 0; i < received.envelopes.size(); ++i) {
    const json& envelope = received.envelopes[i];
    const json& line = received.properties[i];
    EXPECT_EQ(envelope.at("Version"), "2.1");
    EXPECT_EQ(envelope.at("Source"), handle);
    EXPECT_TRUE(envelope.at("Target").is_null());
    EXPECT_TRUE(envelope.at("RequestID").is_null());
    EXPECT_EQ(line.at("subject"), handle + "." + envelope.at("MessageName").get<std::string>());
    EXPECT_EQ(line.at("content_type"), "application/json; charset=\"utf-8\"");
    EXPECT_EQ(line.at("durable"), true);
    EXPECT_EQ(line.at("body_section"), "data");
  }

  const std::vector<results::TestRecord> records = records_of(run.station().workdir());
  ASSERT_EQ(records.size(), 2u);
  const fs::path workbook = run.station().workdir() / "config" / "thresholds" / "KAV200-L7.xlsx";
  const std::string workbook_sha256 = results::file_sha256(workbook.string()).value_or("none");

  // the pass: named by its serial number
  const results::TestRecord& pass = record_in(records, 1);
  const std::vector<json> first = received.of_transaction(pass.record_id);
  ASSERT_EQ(work_names(first), kWork);
  const json& started = first[0].at("MessageBody");
  EXPECT_EQ(started.at("PrimaryIdentifier"), "SN-0001");
  const json& tested = first[1].at("MessageBody");
  EXPECT_EQ(tested.at("TestMethod"), "FCT");  // the standard's name for a functional tester
  EXPECT_EQ(tested.at("RecipeName"), "KAV200-L7.xlsx");
  EXPECT_EQ(tested.at("RecipeRevision"), workbook_sha256);
  ASSERT_EQ(tested.at("TestedUnits").size(), 1u);
  const json& unit = tested["TestedUnits"][0];
  EXPECT_EQ(unit.at("UnitIdentifier"), "SN-0001");
  EXPECT_EQ(unit.at("UnitPositionNumber"), 1);
  EXPECT_EQ(unit.at("OverallResult"), "Passed");
  Strings test_names;
  std::size_t measurements = 0;
  for (const json& test : unit.at("Tests")) {
    test_names.push_back(test.at("TestName"));
    EXPECT_EQ(test.at("Result"), "Passed") << test.dump();
    for (const json& measurement : test.value("Measurements", json::array())) {
      EXPECT_EQ(measurement.at("$type"), "CFX.Structures.NumericMeasurement, CFX");
      EXPECT_EQ(measurement.at("Result"), "Passed");
      EXPECT_EQ(measurement.at("Sequence"), 1);
      ++measurements;
    }
  }
  EXPECT_EQ(test_names, kPassSteps);
  Strings record_steps;
  for (const results::StepRecord& step : pass.steps) record_steps.push_back(step.key);
  EXPECT_EQ(test_names, record_steps);
  EXPECT_EQ(measurements, pass.rf_items.size());
  EXPECT_GT(measurements, 0u);
  EXPECT_EQ(first[2].at("MessageBody").at("Result"), "Completed");

  // the fail: named by its MAC, its RF step failed in both passes
  const results::TestRecord& fail = record_in(records, 2);
  const std::vector<json> second = received.of_transaction(fail.record_id);
  ASSERT_EQ(work_names(second), kWork);
  EXPECT_EQ(second[0].at("MessageBody").at("PrimaryIdentifier"), mac_of(2, 1));
  const json& failed = second[1].at("MessageBody").at("TestedUnits").at(0);
  EXPECT_EQ(failed.at("UnitIdentifier"), mac_of(2, 1));
  EXPECT_EQ(failed.at("UnitPositionNumber"), 2);
  EXPECT_EQ(failed.at("OverallResult"), "Failed");
  const json& rf = failed.at("Tests").back();
  EXPECT_EQ(rf.at("TestName"), "RF TEST FIELDS:");
  EXPECT_EQ(rf.at("Result"), "Failed");
  std::set<int> passes;
  bool weak_tx_seen = false;
  for (const json& measurement : rf.at("Measurements")) {
    passes.insert(measurement.at("Sequence").get<int>());
    if (measurement.at("Result") == "Failed") {
      weak_tx_seen = true;
      const json& value = measurement.at("MeasuredValue");
      EXPECT_TRUE(value.at("Value").get<double>() < value.at("MinimumAcceptableValue").get<double>() ||
                  value.at("Value").get<double>() > value.at("MaximumAcceptableValue").get<double>())
          << measurement.dump();
    }
  }
  EXPECT_TRUE(weak_tx_seen);
  EXPECT_EQ(passes, (std::set<int>{1, 2}));
  EXPECT_EQ(second[2].at("MessageBody").at("Result"), "Failed");
  EXPECT_EQ(outbox_files(run.station().workdir()), 0u);
}

// The broker down when the station starts, started, stopped in the middle
// of the run and started again: the MES sees every message, each once, and
// each module's three in order.
TEST_F(CfxStation, TheBrokerComingAndGoingLosesNothing) {
  const std::string handle = "kav.station.outages";
  broker->stop();
  const json scenario = {
      {"insert_pause_ms", 500},
      {"slots",
       {{{"slot", 1}, {"modules", {kGood, kWeakTx, kGood}}}, {{"slot", 2}, {"modules", {kGood, kGood, kGood}}}}}};
  StationRun run(scenario, "KAV200-L7A", false, with_cfx(handle));
  run.start_and_wait({1, 1, 0, 0});
  EXPECT_GT(outbox_files(run.station().workdir()), 0u);
  broker->start();  // the slots go on testing meanwhile
  // one consumer throughout, which comes back with the broker: a second
  // one would take messages away from it
  testsupport::CfxConsumer consumer(broker->url());
  run.start_and_wait({2, 2, 0, 0});
  wait_for(consumer, handle, 1);  // the link is back
  broker->stop();
  run.start_and_wait({3, 3, 0, 0});
  broker->start();

  const std::vector<results::TestRecord> records = records_of(run.station().workdir());
  ASSERT_EQ(records.size(), 6u);
  // connected, six modules' three, the busy spells' changes, the broker's faults
  const auto deadline = std::chrono::steady_clock::now() + testsupport::within(90s);
  while (outbox_files(run.station().workdir()) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(200ms);
  ASSERT_EQ(outbox_files(run.station().workdir()), 0u);
  // accepted by the broker is not yet at the consumer, which comes back
  // with the broker on its own: wait until the last module's WorkCompleted
  // is in, or a minute
  std::optional<Received> arrived;
  const auto patience = std::chrono::steady_clock::now() + testsupport::within(60s);
  do {
    arrived.emplace(consumer.wait_for(0, 200ms), handle);
    bool complete = true;
    for (const results::TestRecord& record : records)
      complete = complete && arrived->of_transaction(record.record_id).size() == 3;
    if (complete) break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < patience);
  const Received& received = *arrived;
  std::map<std::string, std::size_t> count;
  for (const std::string& name : received.names()) ++count[name];
  EXPECT_EQ(count["CFX.EndpointConnected"], 1u);
  EXPECT_EQ(count["CFX.Production.WorkStarted"], 6u);
  EXPECT_EQ(count["CFX.Production.TestAndInspection.UnitsTested"], 6u);
  EXPECT_EQ(count["CFX.Production.WorkCompleted"], 6u);
  // the broker's faults, each cleared; the ports of slots 3 and 4 stay faulty
  std::map<std::string, std::string> cleared;
  for (const json& envelope : received.envelopes)
    if (envelope.at("MessageName") == "CFX.ResourcePerformance.FaultCleared")
      cleared[envelope.at("MessageBody").at("FaultOccurrenceId")] = "cleared";
  std::size_t broker_faults = 0;
  for (const json& envelope : received.envelopes) {
    if (envelope.at("MessageName") != "CFX.ResourcePerformance.FaultOccurred") continue;
    const json& fault = envelope.at("MessageBody").at("Fault");
    if (fault.at("FaultCode") != "CFX_BROKER") continue;
    ++broker_faults;
    EXPECT_EQ(cleared[fault.at("FaultOccurrenceId")], "cleared") << fault.dump();
  }
  EXPECT_GE(broker_faults, 1u);  // at least the outage at the start
  EXPECT_EQ(count["CFX.ResourcePerformance.StationStateChanged"] % 2, 0u);
  for (const results::TestRecord& record : records)
    EXPECT_EQ(work_names(received.of_transaction(record.record_id)), kWork) << record.record_id;
  // per slot, the modules in the order they were tested
  for (int slot = 1; slot <= 2; ++slot) {
    Strings tested, expected;
    for (const results::TestRecord& record : records)
      if (record.slot == slot) expected.push_back(record.record_id);
    for (const json& envelope : received.envelopes)
      if (envelope.at("MessageName") == "CFX.Production.TestAndInspection.UnitsTested" &&
          envelope.at("MessageBody").at("TestedUnits").at(0).at("UnitPositionNumber") == slot)
        tested.push_back(envelope.at("MessageBody").at("TransactionId"));
    EXPECT_EQ(tested, expected) << "slot " << slot;
  }
}

// What an outage left in the outbox goes out after a restart of the station,
// before what the new run says.
TEST_F(CfxStation, TheOutboxOutlivesAStationRestart) {
  const std::string handle = "kav.station.restart";
  broker->stop();
  const json scenario = {{"slots", {{{"slot", 1}, {"modules", {kGood}}}}}};
  StationRun run(scenario, "KAV200-L7A", false, with_cfx(handle));
  run.start_and_wait({1, 0, 0, 0});
  const fs::path workdir = run.station().workdir();
  // connected, the broker's fault, the three empty slots' ports, busy, the module's three, idle
  const auto deadline = std::chrono::steady_clock::now() + testsupport::within(10s);
  while (outbox_files(workdir) < 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(outbox_files(workdir), 10u);
  // what the outbox holds, in its order: the file names sort as they are sent
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(workdir / "cfx" / "outbox")) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  Strings waiting;
  for (const fs::path& file : files) waiting.push_back(json::parse(StationRun::read(file)).at("UniqueID"));

  broker->start();
  run.restart();
  testsupport::CfxConsumer consumer(broker->url());
  const Received received = wait_for(consumer, handle, 11);
  ASSERT_GE(received.envelopes.size(), 11u);
  Strings first;
  for (std::size_t i = 0; i < waiting.size(); ++i) first.push_back(received.envelopes[i].at("UniqueID"));
  EXPECT_EQ(first, waiting);
  EXPECT_EQ(received.envelopes[waiting.size()].at("MessageName"), "CFX.EndpointConnected");
  const std::vector<json> module = received.of_transaction(records_of(workdir).at(0).record_id);
  EXPECT_EQ(work_names(module), kWork);
}

// A broker that refuses the station's login: the modules are tested as
// ever, the console says why, and every message waits in the outbox.
TEST_F(CfxStation, ARefusedLoginHoldsUpNoTest) {
  const std::string handle = "kav.station.refused";
  ::setenv("KAV_CFX_PASSWORD", "not-the-password", 1);  // the station inherits it
  const std::string url = "amqp://guest@127.0.0.1:" + std::to_string(broker->port());
  const json scenario = {{"slots", {{{"slot", 1}, {"modules", {kGood}}}}}};
  StationRun run(scenario, "KAV200-L7A", false, with_cfx(handle, url));
  ::unsetenv("KAV_CFX_PASSWORD");
  run.start_and_wait({1, 0, 0, 0});
  EXPECT_EQ(run.statuses(1), Strings{"PASS"});
  const auto deadline = std::chrono::steady_clock::now() + testsupport::within(10s);
  // connected, the empty slots' ports, busy, the module's three, idle; the broker's fault
  while (outbox_files(run.station().workdir()) < 10 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(outbox_files(run.station().workdir()), 10u);
  const std::string output = run.station_output();
  EXPECT_NE(output.find("CFX broker unreachable: "), std::string::npos) << output;
  EXPECT_EQ(output.find("not-the-password"), std::string::npos);
}

// The results database out of reach is a fault of the station's, in every
// heartbeat while it lasts.
TEST_F(CfxStation, AnUnreachableResultsDatabaseIsAFault) {
  const std::string handle = "kav.station.no-database";
  testsupport::CfxConsumer consumer(broker->url());
  const json scenario = {{"slots", {{{"slot", 1}, {"modules", {kGood}}}}}};
  StationRun run(scenario, "KAV200-L7A", false, [&handle](const fs::path& workdir) {
    // a port nothing listens on
    demo::add_common_conf(workdir, {{"cfx_broker", broker->url()},
                                    {"cfx_handle", handle},
                                    {"cfx_heartbeat_s", "1"},
                                    {"results_db", "postgresql://nobody@127.0.0.1:1/none"}});
  });
  const auto deadline = std::chrono::steady_clock::now() + testsupport::within(30s);
  json heartbeat;
  while (heartbeat.is_null() && std::chrono::steady_clock::now() < deadline) {
    const Received received = wait_for(consumer, handle, 2, 2s);
    EXPECT_TRUE(fault_codes(received).empty() || fault_codes(received) == Strings{"RESULTS_DB"});
    for (const json& envelope : received.envelopes)
      if (envelope.at("MessageName") == "CFX.Heartbeat" && !envelope.at("MessageBody").at("ActiveFaults").empty())
        heartbeat = envelope.at("MessageBody");
  }
  ASSERT_FALSE(heartbeat.is_null());
  ASSERT_EQ(heartbeat.at("ActiveFaults").size(), 1u);
  EXPECT_EQ(heartbeat.at("ActiveFaults")[0].at("FaultCode"), "RESULTS_DB");
  EXPECT_NE(heartbeat.at("ActiveFaults")[0].at("Description").get<std::string>().find("Results database unreachable"),
            std::string::npos);
}

// The check-in's station: the endpoint on and the MES asked at `mes_address`.
std::function<void(const fs::path&)> with_mes_check(const std::string& handle, const std::string& mes_address,
                                                    const std::string& timeout_s, const std::string& on_timeout) {
  return [=](const fs::path& workdir) {
    demo::add_common_conf(workdir, {{"cfx_broker", broker->url()},
                                    {"cfx_handle", handle},
                                    {"cfx_heartbeat_s", "300"},
                                    {"mes_check", "1"},
                                    {"mes_address", mes_address},
                                    {"mes_timeout_s", timeout_s},
                                    {"mes_on_timeout", on_timeout}});
  };
}

Strings step_keys(const results::TestRecord& record) {
  Strings keys;
  for (const results::StepRecord& step : record.steps) keys.push_back(step.key);
  return keys;
}

bool has(const Strings& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A module the MES holds is not tested: FAIL in its MES step with the MES's
// code and message, before the RAM load; the module beside it passes.
TEST_F(CfxStation, AModuleTheMesHoldsEndsBeforeTheRamLoad) {
  const std::string handle = "kav.station.mes-hold";
  cfxtest::MesResponder mes(broker->url(), "/queue/mes.hold");
  ASSERT_TRUE(mes.wait_ready(testsupport::within(10s)));
  mes.rule("SN-HOLD", {cfxtest::MesResponder::Rule::Kind::fail, 1207, "Unit on HOLD: NCR-77"});
  const json scenario = {{"slots", {{{"slot", 1}, {"modules", {kGood}}}, {{"slot", 2}, {"modules", {kGood}}}}}};
  StationRun run(scenario, "KAV200-L7A", false, with_mes_check(handle, "/queue/mes.hold", "10", "fail"));
  run.link().set_sn(1, "SN-HOLD");
  run.start_and_wait({1, 1, 0, 0});
  EXPECT_EQ(run.statuses(1), Strings{"FAIL"});
  EXPECT_EQ(run.statuses(2), Strings{"PASS"});

  const std::vector<results::TestRecord> records = records_of(run.station().workdir());
  const results::TestRecord& held = record_in(records, 1);
  ASSERT_TRUE(held.failing_step && held.error);
  EXPECT_EQ(held.failing_step->key, "MES CHECK FIELDS:");
  EXPECT_EQ(held.error->code, "E19-000");
  EXPECT_NE(held.failing_step->message.find("1207"), std::string::npos) << held.failing_step->message;
  EXPECT_NE(held.failing_step->message.find("unit on hold: ncr-77"), std::string::npos) << held.failing_step->message;
  EXPECT_FALSE(has(step_keys(held), "LOAD RAM FIELDS:")) << json(step_keys(held)).dump();
  const auto report = run.report_of(mac_of(1, 1));
  ASSERT_TRUE(report);
  EXPECT_NE(report->text.find("MES CHECK FAIL: failure code 1207: Unit on HOLD: NCR-77"), std::string::npos)
      << report->text;

  const Strings passed = step_keys(record_in(records, 2));
  ASSERT_TRUE(has(passed, "MES CHECK FIELDS:") && has(passed, "LOAD RAM FIELDS:")) << json(passed).dump();
  EXPECT_LT(std::find(passed.begin(), passed.end(), "MES CHECK FIELDS:"),
            std::find(passed.begin(), passed.end(), "LOAD RAM FIELDS:"));
  const auto requests = mes.wait_for(2, 1s);
  std::set<std::string> asked;
  for (const auto& request : requests) asked.insert(request.envelope.at("MessageBody").at("PrimaryIdentifier"));
  EXPECT_EQ(asked, (std::set<std::string>{"SN-HOLD", mac_of(2, 1)}));
}

// An MES that keeps silent: mes_on_timeout fail ends the test, test lets
// it go on; both say so.
TEST_F(CfxStation, ASilentMesAsMesOnTimeoutSays) {
  cfxtest::MesResponder mes(broker->url(), "/queue/mes.silent");
  ASSERT_TRUE(mes.wait_ready(testsupport::within(10s)));
  mes.rule(mac_of(1, 1), {cfxtest::MesResponder::Rule::Kind::silent});
  const json scenario = {{"slots", {{{"slot", 1}, {"modules", {kGood}}}}}};
  for (const std::string on_timeout : {"fail", "test"}) {
    SCOPED_TRACE(on_timeout);
    StationRun run(scenario, "KAV200-L7A", false,
                   with_mes_check("kav.station.mes-" + on_timeout, "/queue/mes.silent", "1", on_timeout));
    run.start_and_wait({1, 0, 0, 0});
    const results::TestRecord record = records_of(run.station().workdir()).at(0);
    const auto report = run.report_of(mac_of(1, 1));
    ASSERT_TRUE(report);
    EXPECT_NE(report->text.find("MES did not answer within 1 s"), std::string::npos) << report->text;
    // the step holds the wait
    const auto step = std::find_if(record.steps.begin(), record.steps.end(),
                                   [](const results::StepRecord& s) { return s.key == "MES CHECK FIELDS:"; });
    ASSERT_NE(step, record.steps.end());
    EXPECT_GE(step->duration_s, 0.9);
    if (on_timeout == "fail") {
      EXPECT_EQ(run.statuses(1), Strings{"FAIL"});
      ASSERT_TRUE(record.failing_step);
      EXPECT_EQ(record.failing_step->key, "MES CHECK FIELDS:");
      EXPECT_NE(record.failing_step->message.find("mes did not answer within 1 s"), std::string::npos);
      EXPECT_FALSE(has(step_keys(record), "LOAD RAM FIELDS:"));
    } else {
      EXPECT_EQ(run.statuses(1), Strings{"PASS"});
      EXPECT_TRUE(has(step_keys(record), "LOAD RAM FIELDS:"));
    }
  }
}

}  // namespace
}  // namespace e2e
