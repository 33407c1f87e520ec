// The station's CFX endpoint against a real RabbitMQ, read back by an
// independent consumer: what each event of the station says, in order, and
// the faults of the broker itself.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "cfx/station_endpoint.h"
#include "cfx_broker_fixture.h"
#include "results/test_record.h"
#include "support/temp_dir.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Strings = std::vector<std::string>;

// The default heartbeat of 300 s is far longer than a case runs, which keeps heartbeats out of the
// exact message lists; the fault case passes 1 to get them.
cfx::CfxSettings settings_for(const std::string& handle, int heartbeat_s = 300) {
  cfx::CfxSettings settings;
  settings.broker = cfx::parse_broker_url(cfxtest::broker().url());
  settings.handle = handle;
  settings.heartbeat_s = heartbeat_s;
  return settings;
}

// Only the slot, the id and the verdict vary. The slot also goes into the MAC, so slot 1 gives
// 240AC4010001; a slot of one digit keeps it at twelve.
results::TestRecord record_of(int slot, const std::string& id, results::Verdict verdict) {
  results::TestRecord record;
  record.record_id = id;
  record.station = {"test-pc", "customer_test_tool_v1.0.3", "F01"};
  record.slot = slot;
  record.chip_family = "KAV200-L7";
  record.part_number = "KAV200-L7A";
  // With no serial number the MAC is the next thing that can name the unit, and the record id
  // remains when a case takes the MAC away too.
  record.serial_number = nullptr;
  record.mac = "240AC40" + std::to_string(slot) + "0001";
  record.start_time = "2026-12-20T10:00:00.000+00:00";
  record.end_time = "2026-12-20T10:00:10.000+00:00";
  record.duration_s = 10;
  record.verdict = verdict;
  record.steps = {{"SYNC", "2026-12-20T10:00:00.100+00:00", 1, "PASS"}};
  record.threshold_workbook = "KAV200_threshold.xlsx";
  record.threshold_workbook_sha256 = std::string(64, 'b');
  return record;
}

// Uses at(), so a message without a body or a name throws and fails the case instead of adding a
// blank name to the list.
Strings names_of(const std::vector<json>& messages) {
  Strings names;
  for (const json& message : messages) names.push_back(message.at("body").at("MessageName").get<std::string>());
  return names;
}

// A case's endpoint against the shared broker, under the case's own handle.
class StationEndpoint : public cfxtest::BrokerTest {
 protected:
  // This case's messages, once `count` are in.
  std::vector<json> wait_for(std::size_t count) {
    // Rebuilt in each round from what the consumer returns, and filtered by Source, since the
    // broker is shared with other cases. A timeout is no error here: the list then comes back
    // short and the caller has to check its size. It can also hold more than `count`.
    std::vector<json> mine;
    const auto deadline = std::chrono::steady_clock::now() + testsupport::within(60s);
    while (std::chrono::steady_clock::now() < deadline) {
      mine.clear();
      for (const json& message : consumer_->wait_for(0, 200ms))
        if (message.at("body").at("Source") == handle_) mine.push_back(message);
      if (mine.size() >= count) break;
      std::this_thread::sleep_for(100ms);
    }
    return mine;
  }
  cfx::StationEndpoint::Station station_{"test-pc", "customer_test_tool_v1.0.3"};
};

// The station turns busy with the first module and idle only when the last one is done, so two
// overlapping modules share one pair of state changes. That makes nine messages: the connection,
// two state changes and three for each module.
TEST_F(StationEndpoint, TwoModulesMakeOneBusySpellAndEachItsThreeMessages) {
  {
    cfx::StationEndpoint endpoint(settings_for(handle_), station_, tmp_.path() / "outbox");
    const results::TestRecord first = record_of(1, "11111111-1111-4111-8111-111111111111", results::Verdict::pass);
    const results::TestRecord second = record_of(3, "33333333-3333-4333-8333-333333333333", results::Verdict::fail);
    endpoint.module_identified(first);
    endpoint.module_identified(first);  // told twice: one WorkStarted
    endpoint.module_identified(second);
    // The second module is still under test here, so this must not yet bring the closing
    // StationStateChanged.
    endpoint.module_tested(first);
    endpoint.module_tested(second);
    ASSERT_TRUE(endpoint.wait_idle(testsupport::within(20s)));
  }
  const std::vector<json> messages = wait_for(9);
  // An ASSERT, because the checks below index up to messages[7] and a shorter list would be read
  // past its end.
  ASSERT_EQ(names_of(messages), (Strings{"CFX.EndpointConnected", "CFX.ResourcePerformance.StationStateChanged",
                                         "CFX.Production.WorkStarted", "CFX.Production.WorkStarted",
                                         "CFX.Production.TestAndInspection.UnitsTested", "CFX.Production.WorkCompleted",
                                         "CFX.Production.TestAndInspection.UnitsTested", "CFX.Production.WorkCompleted",
                                         "CFX.ResourcePerformance.StationStateChanged"}));
  // the transactions as the records name them, slot by slot
  EXPECT_EQ(messages[2]["body"]["MessageBody"]["TransactionID"], "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(messages[3]["body"]["MessageBody"]["TransactionID"], "33333333-3333-4333-8333-333333333333");
  // UnitsTested spells the key TransactionId while WorkStarted has TransactionID. The messages are
  // const here, and operator[] on a const json must not be given a missing key, so the spelling
  // matters.
  EXPECT_EQ(messages[4]["body"]["MessageBody"]["TransactionId"], "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(messages[5]["body"]["MessageBody"]["Result"], "Completed");
  EXPECT_EQ(messages[7]["body"]["MessageBody"]["Result"], "Failed");
  EXPECT_EQ(messages[4]["body"]["MessageBody"]["RecipeName"], "KAV200_threshold.xlsx");
  // every envelope its own UniqueID, every message as CFX endpoints send it
  std::set<std::string> ids;
  // A random (version 4) UUID in lower case: the third group starts with 4, the fourth with 8, 9,
  // a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const json& message : messages) {
    const json& body = message.at("body");
    ids.insert(body.at("UniqueID").get<std::string>());
    EXPECT_TRUE(std::regex_match(body.at("UniqueID").get<std::string>(), uuid)) << body.dump();
    EXPECT_EQ(body.at("Version"), "2.1");
    EXPECT_TRUE(body.at("Target").is_null());
    EXPECT_TRUE(body.at("RequestID").is_null());
    // The subject is the handle, a dot and the message name, so it can be told apart by endpoint
    // and by kind without opening the body.
    EXPECT_EQ(message.at("subject"), handle_ + "." + body.at("MessageName").get<std::string>());
    EXPECT_EQ(message.at("content_type"), "application/json; charset=\"utf-8\"");
    EXPECT_EQ(message.at("durable"), true);
  }
  // The set drops repeats, so equal sizes mean that no UniqueID was used twice.
  EXPECT_EQ(ids.size(), messages.size());
}

TEST_F(StationEndpoint, AModuleNeverNamedIsNamedByItsRecordAtItsEnd) {
  {
    cfx::StationEndpoint endpoint(settings_for(handle_), station_, tmp_.path() / "outbox");
    results::TestRecord silent = record_of(4, "44444444-4444-4444-8444-444444444444", results::Verdict::error);
    silent.mac.reset();
    // No module_identified came before, so the endpoint has to supply the busy state and the
    // WorkStarted itself, ahead of the results. With one module that makes six messages: the
    // connection, two state changes and the module's three.
    endpoint.module_tested(silent);
    ASSERT_TRUE(endpoint.wait_idle(testsupport::within(20s)));
  }
  const std::vector<json> messages = wait_for(6);
  ASSERT_EQ(names_of(messages),
            (Strings{"CFX.EndpointConnected", "CFX.ResourcePerformance.StationStateChanged",
                     "CFX.Production.WorkStarted", "CFX.Production.TestAndInspection.UnitsTested",
                     "CFX.Production.WorkCompleted", "CFX.ResourcePerformance.StationStateChanged"}));
  // Neither serial number nor MAC is set, so the unit goes by its record id.
  EXPECT_EQ(messages[3]["body"]["MessageBody"]["TestedUnits"][0]["UnitIdentifier"],
            "44444444-4444-4444-8444-444444444444");
  // The unit's result keeps an error apart from a failure; WorkCompleted below says Failed for
  // both.
  EXPECT_EQ(messages[3]["body"]["MessageBody"]["TestedUnits"][0]["OverallResult"], "Error");
  EXPECT_EQ(messages[4]["body"]["MessageBody"]["Result"], "Failed");
}

TEST_F(StationEndpoint, FaultsOnceEachAndInTheHeartbeatWhileActive) {
  // A heartbeat every second, so that one arrives while the fault is still active.
  cfx::StationEndpoint endpoint(settings_for(handle_, 1), station_, tmp_.path() / "outbox");
  std::vector<Strings> heard;  // each list the listener is given, by code
  endpoint.on_faults_changed([&heard](const std::vector<cfx::StationFault>& faults) {
    // A new entry for each call, before the codes are added: a call with no faults leaves an empty
    // list in `heard` and is not lost.
    heard.emplace_back();
    for (const cfx::StationFault& fault : faults) heard.back().push_back(fault.code);
  });
  endpoint.fault(cfx::port_fault_code(2), "DUT2: PORT1 /dev/ttyUSB9 cannot be opened: no such file");
  endpoint.fault(cfx::port_fault_code(2), "DUT2: again");  // still the same fault
  ASSERT_EQ(endpoint.active_faults().size(), 1u);
  std::vector<json> messages = wait_for(3);  // connected, the fault, a heartbeat
  // At least three, since heartbeats keep coming while the case waits.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[1]["body"]["MessageName"], "CFX.ResourcePerformance.FaultOccurred");
  // Refers into `messages`, so it must not be used after the list is assigned again further down.
  const json& heartbeat = messages[2]["body"];
  ASSERT_EQ(heartbeat["MessageName"], "CFX.Heartbeat");
  ASSERT_EQ(heartbeat["MessageBody"]["ActiveFaults"].size(), 1u);
  EXPECT_EQ(heartbeat["MessageBody"]["ActiveFaults"][0]["FaultCode"], "PORT_DUT2");
  // The same occurrence id in both messages ties the heartbeat's entry to the FaultOccurred that
  // announced it.
  EXPECT_EQ(heartbeat["MessageBody"]["ActiveFaults"][0]["FaultOccurrenceId"],
            messages[1]["body"]["MessageBody"]["Fault"]["FaultOccurrenceId"]);

  endpoint.fault_cleared(cfx::port_fault_code(2));
  // Must give neither a second FaultCleared nor another call of the listener; the two checks below
  // count both.
  endpoint.fault_cleared(cfx::port_fault_code(2));  // nothing left to clear
  EXPECT_TRUE(endpoint.active_faults().empty());
  EXPECT_EQ(heard, (std::vector<Strings>{{}, {"PORT_DUT2"}, {}}));  // the list as it was, then each change
  ASSERT_TRUE(endpoint.wait_idle(testsupport::within(20s)));
  // The connection, the fault, one heartbeat and the clearing make four, so the fifth takes
  // another heartbeat. How many fall before the clearing depends on timing, hence the count by
  // name and not by index.
  messages = wait_for(5);
  std::size_t cleared = 0;
  for (const json& message : messages)
    cleared += message["body"]["MessageName"] == "CFX.ResourcePerformance.FaultCleared";
  EXPECT_EQ(cleared, 1u);
}

// The broker away: the endpoint has the fault, says so once it is back, and
// delivers everything that waited, in order.
TEST_F(StationEndpoint, TheBrokerAwayIsAFaultDeliveredWhenItIsBack) {
  consumer_.reset();  // one consumer on the queue at a time, or they share its messages
  cfxtest::broker().stop();
  {
    cfx::StationEndpoint endpoint(settings_for(handle_), station_, tmp_.path() / "outbox");
    // the fault first: the sender tells it from its own thread
    const auto deadline = std::chrono::steady_clock::now() + testsupport::within(10s);
    // A timeout only ends the loop; the ASSERT after it is what fails the case. Waiting here also
    // fixes the order: FaultOccurred is in before the module's messages.
    while (endpoint.active_faults().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    ASSERT_EQ(endpoint.active_faults().size(), 1u);
    EXPECT_EQ(endpoint.active_faults()[0].code, cfx::kBrokerFault);
    const results::TestRecord module = record_of(1, "55555555-5555-4555-8555-555555555555", results::Verdict::pass);
    endpoint.module_identified(module);
    endpoint.module_tested(module);
    cfxtest::broker().start();
    // Made only now, as the consumer needs a running broker to connect to.
    consumer_ = std::make_unique<testsupport::CfxConsumer>(cfxtest::broker().url());
    ASSERT_TRUE(endpoint.wait_idle(testsupport::within(60s)));
    // Asked inside the scope, while the endpoint still exists: the return of the broker must clear
    // the fault without a call from the case.
    EXPECT_TRUE(endpoint.active_faults().empty());
  }
  // The connection, the fault and its clearing, two state changes and the module's three.
  // FaultCleared comes last because the fault ends only after the module's messages were already
  // waiting.
  const std::vector<json> messages = wait_for(8);
  EXPECT_EQ(names_of(messages),
            (Strings{"CFX.EndpointConnected", "CFX.ResourcePerformance.FaultOccurred",
                     "CFX.ResourcePerformance.StationStateChanged", "CFX.Production.WorkStarted",
                     "CFX.Production.TestAndInspection.UnitsTested", "CFX.Production.WorkCompleted",
                     "CFX.ResourcePerformance.StationStateChanged", "CFX.ResourcePerformance.FaultCleared"}));
}

}  // namespace
