// The CFX bodies and the envelope, against literal JSON as the CFX SDK
// writes it.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

#include "cfx/envelope.h"
#include "cfx/messages.h"
#include "results/test_record.h"

namespace {

using Json = nlohmann::ordered_json;

// Members in order, names, types and values: a reader that binds by name
// would pass a reordered body, the SDK's own tests compare the text.
void expect_json(const Json& actual, const char* expected) {
  // Both sides go through the same dump, so spacing and line breaks in the literal don't matter,
  // while ordered_json keeps the members in the order they were written. The dump also tells an
  // integer from a double: 50 and 50.0 are equal under ==, but print differently. A figure held as
  // a double must therefore be written 50.0 in the literal, and a count such as UnitCount plain 1.
  EXPECT_EQ(actual.dump(2), Json::parse(expected).dump(2));
}

// Builds a new record on each call, so a test may change its copy without touching the others. The
// values are picked to reach the branches of the body: a structured serial number, a step that
// runs past midnight, two RF passes, and figures lacking limits or a value.
results::TestRecord failing_record() {
  results::TestRecord record;
  record.record_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  record.station = {"LINE3-PC2", "customer_test_tool_v1.0.3", "F01"};
  record.slot = 2;
  record.mac = "240AC4020001";
  // Each inner pair starts with a string, so nlohmann builds an object here, not an array of
  // arrays. As a unit identifier it becomes the compact text {"sn":"A-17","lot":4}, with the
  // members in this order.
  record.serial_number = {{"sn", "A-17"}, {"lot", 4}};
  record.verdict = results::Verdict::fail;
  record.error = results::ErrorInfo{"E06-000", "RF TEST FIELDS:"};
  // The name equals that of the second step below, which is how the message ends up as that test's
  // Error and symptom text. The code E06-000 from the error above becomes the SymptomCode. The
  // line break inside the message has to survive into the body.
  record.failing_step = results::FailingStep{"RF TEST FIELDS:", "--<TX TEST FAIL\nEND TEST SEQUENCE>--"};
  record.rf_passes = 2;
  // Start and duration give the end time, in the offset of the start: 10:15:02.124 plus 1.5 s is
  // 10:15:03.624+01:00. The second step crosses midnight, so 23:59:58.000 plus 7.25 s must also
  // move the date, to 2026-12-17T00:00:05.250+05:30.
  record.steps = {{"SYNC", "2026-12-16T10:15:02.124+01:00", 1.5, "PASS"},
                  {"RF TEST FIELDS:", "2026-12-16T23:59:58.000+05:30", 7.25, "FAIL"}};
  // Name, value, lower limit, upper limit, verdict, pass. TXP_RES_0 fails low in pass 1 (50 < 60)
  // and high in pass 2 (95 > 90.5), and the pass becomes the Sequence that tells the two apart.
  // FREQ_OFFSET has a value but no limits, so just its limits are null. RF GAIN has limits but no
  // value, and then the whole MeasuredValue is null: 0 and 255 don't appear in the body.
  record.rf_items = {{"TXP_RES_0", 50, 60, 90.5, "FAIL", 1},
                     {"TXP_RES_0", 95, 60, 90.5, "FAIL", 2},
                     {"FREQ_OFFSET", -1.5, std::nullopt, std::nullopt, "PASS", 2},
                     {"RF GAIN", std::nullopt, 0, 255, "FAIL", 2}};
  record.threshold_workbook_sha256 = std::string(64, 'a');
  record.threshold_workbook = "Threshold.xlsx";
  return record;
}

// Sets no serial number, error, failing step or workbook, so the expected bodies show what stands
// in for them: the MAC as unit identifier, null for the recipe's revision and empty symptom lists.
results::TestRecord passing_record() {
  results::TestRecord record;
  record.record_id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  record.slot = 4;
  record.mac = "240AC4020002";
  record.verdict = results::Verdict::pass;
  record.rf_passes = 1;
  // The first duration checks rounding to the millisecond: 02.124 plus 0.9995 s is 03.1235, and
  // the body must say 03.124, where cutting off the digits would give 03.123. The half-hour offset
  // west of UTC must come through unchanged.
  record.steps = {{"LOAD RAM FIELDS:", "2026-12-16T10:15:02.124-03:30", 0.9995, "PASS"},
                  {"RF TEST FIELDS:", "2026-12-16T10:15:03.124-03:30", 2, "PASS"}};
  record.rf_items = {{"TXP_RES_0", 75, 60, 90.5, "PASS", 1}};
  return record;
}

// The first field is sent as the tester's OperatorIdentifier. The passing test gives a context of
// its own to show that this name comes from the context and that an empty second field leaves the
// recipe's name null.
const cfx::TestContext kContext{"LINE3-PC2", "Threshold.xlsx"};

// Follows one record through the whole body. PASS and FAIL become Passed and Failed, the
// measurements hang on the RF step alone, and both RF passes share that one test. The symptom is
// attached to the failing step, so SYNC keeps an empty list and a null Error.
TEST(CfxUnitsTested, FailedModuleWithRetryAndAbsentFigures) {
  const cfx::Message message = cfx::units_tested(failing_record(), kContext);
  EXPECT_EQ(message.name, "CFX.Production.TestAndInspection.UnitsTested");
  // The kind decides what a full outbox may drop: messages of kind test are kept even past its
  // bound, while the station's and the heartbeats can go.
  EXPECT_EQ(message.kind, cfx::MessageKind::test);
  // In a raw string the backslashes reach the JSON parser, so \" and \n here are JSON escapes. The
  // identifier is thus a string that contains JSON, not a nested object.
  expect_json(message.body, R"({
    "TransactionId": "0f8fad5b-d9cb-469f-a165-70867728950e",
    "TestMethod": "FCT",
    "Tester": {"OperatorIdentifier": "LINE3-PC2", "ActorType": "Human", "LastName": null, "FirstName": null,
               "LoginName": null},
    "RecipeName": "Threshold.xlsx",
    "RecipeRevision": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "SamplingInformation": {"SamplingMethod": "NoSampling", "LotSize": null, "SampleSize": null},
    "TestedUnits": [{
      "UnitIdentifier": "{\"sn\":\"A-17\",\"lot\":4}",
      "UnitPositionNumber": 2,
      "OverallResult": "Failed",
      "Tests": [
        {"UniqueIdentifier": null, "TestName": "SYNC", "TestStartTime": "2026-12-16T10:15:02.124+01:00",
         "TestEndTime": "2026-12-16T10:15:03.624+01:00", "TestConditions": [], "TestProcedure": null,
         "Comments": null, "Result": "Passed", "Error": null, "SymptomsFound": [], "DefectsFound": [],
         "Measurements": []},
        {"UniqueIdentifier": null, "TestName": "RF TEST FIELDS:", "TestStartTime": "2026-12-16T23:59:58.000+05:30",
         "TestEndTime": "2026-12-17T00:00:05.250+05:30", "TestConditions": [], "TestProcedure": null,
         "Comments": null, "Result": "Failed", "Error": "--<TX TEST FAIL\nEND TEST SEQUENCE>--",
         "SymptomsFound": [{"UniqueIdentifier": null, "SymptomCode": "E06-000", "SymptomCategory": null,
                            "Description": "--<TX TEST FAIL\nEND TEST SEQUENCE>--", "Comments": null,
                            "Status": "NewlyDiscovered", "ComponentsOfInterest": [], "RegionOfInterest": null,
                            "Priority": 1, "RelatedMeasurements": null}],
         "DefectsFound": [],
         "Measurements": [
           {"$type": "CFX.Structures.NumericMeasurement, CFX",
            "MeasuredValue": {"Value": 50.0, "ValueUnits": null, "ExpectedValue": null, "ExpectedValueUnits": null,
                              "MinimumAcceptableValue": 60.0, "MinimumAcceptableValueUnits": null,
                              "MaximumAcceptableValue": 90.5, "MaximumAcceptableValueUnits": null},
            "UniqueIdentifier": "c1d2eb87-3ea4-8e99-9b54-c638582de060", "MeasurementName": "TXP_RES_0", "TimeRecorded": null,
            "Sequence": 1, "Result": "Failed", "CRDs": null},
           {"$type": "CFX.Structures.NumericMeasurement, CFX",
            "MeasuredValue": {"Value": 95.0, "ValueUnits": null, "ExpectedValue": null, "ExpectedValueUnits": null,
                              "MinimumAcceptableValue": 60.0, "MinimumAcceptableValueUnits": null,
                              "MaximumAcceptableValue": 90.5, "MaximumAcceptableValueUnits": null},
            "UniqueIdentifier": "401b3c6f-5e05-8f60-8896-97d65063783f", "MeasurementName": "TXP_RES_0", "TimeRecorded": null,
            "Sequence": 2, "Result": "Failed", "CRDs": null},
           {"$type": "CFX.Structures.NumericMeasurement, CFX",
            "MeasuredValue": {"Value": -1.5, "ValueUnits": null, "ExpectedValue": null, "ExpectedValueUnits": null,
                              "MinimumAcceptableValue": null, "MinimumAcceptableValueUnits": null,
                              "MaximumAcceptableValue": null, "MaximumAcceptableValueUnits": null},
            "UniqueIdentifier": "0091a18d-2b45-89b4-bbe9-c3b8f63a8c6b", "MeasurementName": "FREQ_OFFSET", "TimeRecorded": null,
            "Sequence": 2, "Result": "Passed", "CRDs": null},
           {"$type": "CFX.Structures.NumericMeasurement, CFX",
            "MeasuredValue": null,
            "UniqueIdentifier": "2a75439a-1cdc-87a0-aa0c-3c33524d52ba", "MeasurementName": "RF GAIN", "TimeRecorded": null,
            "Sequence": 2, "Result": "Failed", "CRDs": null}
         ]}
      ]
    }]
  })");
}

// The fallbacks of a bare record: no serial number, so the MAC names the unit, and an empty recipe
// in the context, which must be sent as null and not as "".
TEST(CfxUnitsTested, PassedModuleNamedByMacWithoutRecipe) {
  const cfx::Message message = cfx::units_tested(passing_record(), {"operator7", ""});
  expect_json(message.body, R"({
    "TransactionId": "7c9e6679-7425-40de-944b-e07fc1f90ae7",
    "TestMethod": "FCT",
    "Tester": {"OperatorIdentifier": "operator7", "ActorType": "Human", "LastName": null, "FirstName": null,
               "LoginName": null},
    "RecipeName": null,
    "RecipeRevision": null,
    "SamplingInformation": {"SamplingMethod": "NoSampling", "LotSize": null, "SampleSize": null},
    "TestedUnits": [{
      "UnitIdentifier": "240AC4020002",
      "UnitPositionNumber": 4,
      "OverallResult": "Passed",
      "Tests": [
        {"UniqueIdentifier": null, "TestName": "LOAD RAM FIELDS:", "TestStartTime": "2026-12-16T10:15:02.124-03:30",
         "TestEndTime": "2026-12-16T10:15:03.124-03:30", "TestConditions": [], "TestProcedure": null,
         "Comments": null, "Result": "Passed", "Error": null, "SymptomsFound": [], "DefectsFound": [],
         "Measurements": []},
        {"UniqueIdentifier": null, "TestName": "RF TEST FIELDS:", "TestStartTime": "2026-12-16T10:15:03.124-03:30",
         "TestEndTime": "2026-12-16T10:15:05.124-03:30", "TestConditions": [], "TestProcedure": null,
         "Comments": null, "Result": "Passed", "Error": null, "SymptomsFound": [], "DefectsFound": [],
         "Measurements": [
           {"$type": "CFX.Structures.NumericMeasurement, CFX",
            "MeasuredValue": {"Value": 75.0, "ValueUnits": null, "ExpectedValue": null, "ExpectedValueUnits": null,
                              "MinimumAcceptableValue": 60.0, "MinimumAcceptableValueUnits": null,
                              "MaximumAcceptableValue": 90.5, "MaximumAcceptableValueUnits": null},
            "UniqueIdentifier": "630e7719-58de-8b33-b57e-92388a516a7d", "MeasurementName": "TXP_RES_0", "TimeRecorded": null,
            "Sequence": 1, "Result": "Passed", "CRDs": null}
         ]}
      ]
    }]
  })");
}

// A measurement's id is a UUID that stays the same for the same record (a
// record sent again) and differs between figures and between records.
TEST(CfxUnitsTested, MeasurementIdsStableAndDistinct) {
  const auto ids = [](const results::TestRecord& record) {
    std::vector<std::string> found;
    // Held in a variable because the loops below walk references into it. Looping straight over a
    // member of the returned message would leave them pointing into a destroyed temporary.
    const Json body = cfx::units_tested(record, kContext).body;
    for (const Json& test : body["TestedUnits"][0]["Tests"])
      for (const Json& measurement : test["Measurements"]) found.push_back(measurement["UniqueIdentifier"]);
    return found;
  };
  const std::vector<std::string> first = ids(failing_record());
  // SYNC has no measurements, so the four come from the RF step. An ASSERT, because first[0] is
  // read further down.
  ASSERT_EQ(first.size(), 4u);
  // A second record built from the same values must give the same ids, which a random UUID could
  // not.
  EXPECT_EQ(ids(failing_record()), first);
  // The fixed 8 is the UUID version for application-defined contents, and [89ab] holds the
  // standard variant bits, as in c1d2eb87-3ea4-8e99-9b54-c638582de060.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_TRUE(std::regex_match(first[i], uuid)) << first[i];
    // Compares each pair once, six for four ids. The two TXP_RES_0 figures are the hard pair,
    // since they share record, name and limits.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(first[i], first[j]);
  }
  results::TestRecord other = failing_record();
  // Nothing but the record id changes, so a different measurement id proves that the record id
  // goes into it.
  other.record_id = "16fd2706-8baf-433b-82eb-8c7fada847da";
  EXPECT_NE(ids(other)[0], first[0]);
}

// A record whose failing step or RF step never began keeps its message and
// its figures in a test of that name, without times.
TEST(CfxUnitsTested, StepsMissingFromTheRecordBecomeTests) {
  results::TestRecord record = failing_record();
  record.verdict = results::Verdict::error;
  // With no steps left, neither the figures nor the failing step has a test to attach to, so the
  // body has to make one for each: first the RF test for the figures, then SYNC for the message.
  record.steps.clear();
  record.rf_items.resize(1);
  record.failing_step = results::FailingStep{"SYNC", "--<SYCN FAIL>--"};
  // A copy of the unit, so the references rf and sync below stay valid after the message is gone.
  const Json unit = cfx::units_tested(record, kContext).body["TestedUnits"][0];
  EXPECT_EQ(unit["OverallResult"], "Error");
  ASSERT_EQ(unit["Tests"].size(), 2u);
  const Json& rf = unit["Tests"][0];
  EXPECT_EQ(rf["TestName"], "RF TEST FIELDS:");
  EXPECT_EQ(rf["TestStartTime"], nullptr);
  EXPECT_EQ(rf["TestEndTime"], nullptr);
  // The one figure kept is a FAIL, and the RF test reads Failed although the record's verdict is
  // error. Error shows up on the failing step and on the unit as a whole.
  EXPECT_EQ(rf["Result"], "Failed");
  EXPECT_EQ(rf["Measurements"].size(), 1u);
  const Json& sync = unit["Tests"][1];
  EXPECT_EQ(sync["TestName"], "SYNC");
  EXPECT_EQ(sync["Result"], "Error");
  EXPECT_EQ(sync["Error"], "--<SYCN FAIL>--");
  EXPECT_EQ(sync["SymptomsFound"][0]["Description"], "--<SYCN FAIL>--");
}

// The first usable value wins. A string serial is taken without its quotes, a number as its digits
// (42 gives "42") and an object as compact JSON. An empty string counts as absent, for the serial
// as for the MAC, so the record id is reached when both are null or empty and the identifier is
// not blank.
TEST(CfxUnitIdentifier, SerialThenMacThenRecordId) {
  struct Case {
    Json serial;
    std::optional<std::string> mac;
    std::string expected;
  };
  const Case cases[] = {
      {"SN-0042", "240AC4020001", "SN-0042"},
      {42, "240AC4020001", "42"},
      {Json{{"sn", "A-17"}}, std::nullopt, "{\"sn\":\"A-17\"}"},
      {"", "240AC4020001", "240AC4020001"},
      {nullptr, "240AC4020001", "240AC4020001"},
      {nullptr, std::string(), "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {nullptr, std::nullopt, "0f8fad5b-d9cb-469f-a165-70867728950e"},
  };
  for (const Case& c : cases) {
    results::TestRecord record;
    record.record_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    record.serial_number = c.serial;
    record.mac = c.mac;
    EXPECT_EQ(cfx::unit_identifier(record), c.expected) << c.serial.dump();
  }
}

TEST(CfxWork, StartedAndCompletedNameTheUnitInItsSlot) {
  // Record id, unit, slot and start time. The first three appear in the body; the start time does
  // not.
  const cfx::Message started =
      cfx::work_started({"0f8fad5b-d9cb-469f-a165-70867728950e", "SN-0042", 3, "2026-12-16T10:15:02.123+01:00"});
  EXPECT_EQ(started.name, "CFX.Production.WorkStarted");
  EXPECT_EQ(started.kind, cfx::MessageKind::test);
  // The member is TransactionID here but TransactionId in UnitsTested, and the text comparison
  // holds both spellings. Status is Pass although the unit has not been tested yet.
  expect_json(started.body, R"({
    "PrimaryIdentifier": "SN-0042", "HermesIdentifier": null,
    "TransactionID": "0f8fad5b-d9cb-469f-a165-70867728950e", "Lane": null, "UnitCount": 1,
    "Units": [{"UnitIdentifier": "SN-0042", "PositionNumber": 3, "PositionName": null, "X": 0.0, "Y": 0.0,
               "Z": null, "Rotation": 0.0, "FlipX": false, "FlipY": false, "Status": "Pass"}],
    "RecipeName": null, "Revision": null, "RelevantSurface": "Unspecified", "WorkOrderIdentifier": null})");

  const cfx::Message passed = cfx::work_completed(passing_record());
  EXPECT_EQ(passed.name, "CFX.Production.WorkCompleted");
  EXPECT_EQ(passed.kind, cfx::MessageKind::test);
  // TransactionID comes first in this body, whereas WorkStarted opens with PrimaryIdentifier. The
  // order counts in this comparison.
  expect_json(passed.body, R"({
    "TransactionID": "7c9e6679-7425-40de-944b-e07fc1f90ae7", "Result": "Completed",
    "PrimaryIdentifier": "240AC4020002", "HermesIdentifier": null, "UnitCount": 1,
    "Units": [{"UnitIdentifier": "240AC4020002", "PositionNumber": 4, "PositionName": null, "X": 0.0, "Y": 0.0,
               "Z": null, "Rotation": 0.0, "FlipX": false, "FlipY": false, "Status": "Pass"}],
    "PerformanceImpacts": null})");

  // WorkCompleted does not tell a failed module from a test that ended in an error: both are
  // Failed, with unit status Fail. The difference is kept in UnitsTested, whose OverallResult can
  // be Error.
  for (const results::Verdict verdict : {results::Verdict::fail, results::Verdict::error}) {
    results::TestRecord record = failing_record();
    record.verdict = verdict;
    const Json body = cfx::work_completed(record).body;
    EXPECT_EQ(body["Result"], "Failed");
    EXPECT_EQ(body["PrimaryIdentifier"], "{\"sn\":\"A-17\",\"lot\":4}");
    EXPECT_EQ(body["Units"][0]["Status"], "Fail");
  }
}

// Occurrence id, code, description and time. The occurrence id is what links a fault in
// FaultOccurred, Heartbeat and FaultCleared, so it has to be the same in all three.
const cfx::StationFault kPortFault{"3de0cfce-42f4-4302-982b-96dba4ec3de0", "PORT_DUT2",
                                   "DUT2 port rfc2217://127.0.0.1:4002 cannot be opened",
                                   "2026-12-16T10:15:02.123+01:00"};

TEST(CfxStation, EndpointHeartbeatAndFaults) {
  const cfx::EndpointInfo endpoint{"kav.station.LINE3-PC2", "LINE3-PC2", "customer_test_tool_v1.0.3", 90};
  const cfx::Message connected = cfx::endpoint_connected(endpoint);
  EXPECT_EQ(connected.name, "CFX.EndpointConnected");
  EXPECT_EQ(connected.kind, cfx::MessageKind::station);
  expect_json(connected.body,
              R"({"CFXHandle": "kav.station.LINE3-PC2", "RequestNetworkUri": null, "RequestTargetAddress": null})");

  // The code picks cause and severity: PORT_DUT2 is an ElectricalFailure of severity Error,
  // CFX_BROKER a ServicesFailure of severity Warning.
  const cfx::StationFault broker{"22ac3c8a-9e6d-42f8-85b2-f51bf2224ecc", "CFX_BROKER", "broker unreachable",
                                 "2026-12-16T10:16:00.000+01:00"};
  const cfx::Message beat = cfx::heartbeat(endpoint, {kPortFault, broker});
  EXPECT_EQ(beat.name, "CFX.Heartbeat");
  EXPECT_EQ(beat.kind, cfx::MessageKind::heartbeat);
  // The endpoint's 90 seconds become the time span 00:01:30, and the faults keep the order in
  // which they were passed. DescriptionTranslations is an empty object, not null.
  expect_json(beat.body, R"({
    "CFXHandle": "kav.station.LINE3-PC2", "HeartbeatFrequency": "00:01:30",
    "ActiveFaults": [
      {"TransactionID": null, "Cause": "ElectricalFailure", "Severity": "Error", "FaultCode": "PORT_DUT2",
       "FaultOccurrenceId": "3de0cfce-42f4-4302-982b-96dba4ec3de0", "Lane": null, "Stage": null,
       "SideLocation": "Unknown", "AccessType": "Unknown",
       "Description": "DUT2 port rfc2217://127.0.0.1:4002 cannot be opened", "DescriptionTranslations": {},
       "OccurredAt": "2026-12-16T10:15:02.123+01:00", "DueDateTime": null},
      {"TransactionID": null, "Cause": "ServicesFailure", "Severity": "Warning", "FaultCode": "CFX_BROKER",
       "FaultOccurrenceId": "22ac3c8a-9e6d-42f8-85b2-f51bf2224ecc", "Lane": null, "Stage": null,
       "SideLocation": "Unknown", "AccessType": "Unknown", "Description": "broker unreachable",
       "DescriptionTranslations": {}, "OccurredAt": "2026-12-16T10:16:00.000+01:00", "DueDateTime": null}],
    "ActiveRecipes": null})");
  // Without faults the list is sent empty, not as null.
  EXPECT_EQ(cfx::heartbeat(endpoint, {}).body["ActiveFaults"], Json::array());

  const cfx::Message occurred = cfx::fault_occurred(kPortFault);
  EXPECT_EQ(occurred.name, "CFX.ResourcePerformance.FaultOccurred");
  EXPECT_EQ(occurred.kind, cfx::MessageKind::station);
  // FaultOccurred wraps the very object that the heartbeat lists, so a change to the fault's
  // members has to reach both messages.
  EXPECT_EQ(occurred.body, Json({{"Fault", beat.body["ActiveFaults"][0]}}));
  EXPECT_EQ(cfx::fault_occurred(broker).body["Fault"], beat.body["ActiveFaults"][1]);
  // A third code, checked for its cause alone. The one-letter id, description and time are just
  // fillers.
  EXPECT_EQ(cfx::fault_occurred({"x", "RESULTS_DB", "d", "t"}).body["Fault"]["Cause"], "ServicesFailure");

  const cfx::Message cleared = cfx::fault_cleared(kPortFault);
  EXPECT_EQ(cleared.name, "CFX.ResourcePerformance.FaultCleared");
  EXPECT_EQ(cleared.kind, cfx::MessageKind::station);
  // Clearing sends no code or description, so a receiver can match it to the fault by the
  // occurrence id alone.
  expect_json(cleared.body, R"({"FaultOccurrenceId": "3de0cfce-42f4-4302-982b-96dba4ec3de0", "Operator": null})");
}

TEST(CfxStation, StateChangesWithTheOldStatesDuration) {
  // The duration belongs to the state being left: 85 seconds of idle are 00:01:25. The states are
  // sent as strings of digits, not as numbers.
  const cfx::Message message = cfx::station_state_changed(cfx::StationState::idle, cfx::StationState::testing, 85);
  EXPECT_EQ(message.name, "CFX.ResourcePerformance.StationStateChanged");
  EXPECT_EQ(message.kind, cfx::MessageKind::station);
  expect_json(message.body,
              R"({"OldState": "2200", "OldStateDuration": "00:01:25", "NewState": "1100", "RelatedFault": null})");
  EXPECT_EQ(cfx::station_state_changed(cfx::StationState::testing, cfx::StationState::idle, 1).body["OldState"],
            "1100");

  // .NET's TimeSpan text: days before a dot, ticks only when there is a fraction
  const std::pair<double, const char*> spans[] = {
      {0, "00:00:00"},         {0.0004, "00:00:00"}, {0.0005, "00:00:00.0010000"},    {12.3456, "00:00:12.3460000"},
      {3599.9996, "01:00:00"}, {86399, "23:59:59"},  {90061.5, "1.01:01:01.5000000"}, {-3, "00:00:00"}};
  // Seconds are rounded to whole milliseconds before they are split up. 0.0004 becomes 0 and shows
  // no fraction, 0.0005 becomes 1 ms, or 10000 ticks, and 3599.9996 carries over to a full hour.
  // 90061.5 is 86400 + 3600 + 60 + 1.5, hence 1.01:01:01.5000000. A negative duration is sent as
  // zero.
  for (const auto& [seconds, text] : spans) {
    EXPECT_EQ(cfx::station_state_changed(cfx::StationState::testing, cfx::StationState::idle, seconds)
                  .body["OldStateDuration"],
              text)
        << seconds;
  }
}

TEST(CfxEnvelope, NamesTheBodysTypeAndLeavesTargetAndRequestNull) {
  const cfx::Message message = cfx::fault_cleared(kPortFault);
  // Source, id and time are passed in, which makes the result repeatable. The body gains a $type
  // in front of its own members, made of the message name and ", CFX".
  const Json json = cfx::envelope(message, "kav.station.LINE3-PC2", "f3b2c8ec-50b7-4c63-9cb3-2ed57c01880f",
                                  "2026-12-16T10:15:02.123+01:00");
  expect_json(json, R"({
    "MessageName": "CFX.ResourcePerformance.FaultCleared", "Version": "2.1",
    "TimeStamp": "2026-12-16T10:15:02.123+01:00", "UniqueID": "f3b2c8ec-50b7-4c63-9cb3-2ed57c01880f",
    "Source": "kav.station.LINE3-PC2", "Target": null, "RequestID": null,
    "MessageBody": {"$type": "CFX.ResourcePerformance.FaultCleared, CFX",
                    "FaultOccurrenceId": "3de0cfce-42f4-4302-982b-96dba4ec3de0", "Operator": null}})");
}

// Run also with TZ=Asia/Kolkata: an offset with minutes.
TEST(CfxTime, LocalTimeWithMillisecondsAndItsOffset) {
  const std::chrono::system_clock::time_point when{
      std::chrono::milliseconds(1'797'638'400'456)};  // 2026-12-19T00:00:00.456Z
  // The text depends on the machine's time zone, so the test checks its shape first and then the
  // instant it stands for. The shape asks for three digits of milliseconds and a numeric offset,
  // so "Z" would not pass even in UTC.
  const std::string text = cfx::cfx_time(when);
  ASSERT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)"))) << text;
  // Reading the text back catches an offset that looks right but doesn't belong to the local time
  // beside it.
  EXPECT_EQ(QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs).toMSecsSinceEpoch(),
            1'797'638'400'456);
  // getenv returns null when TZ is unset, and a std::string must not be built from null, so the
  // pointer is tested first.
  const char* zone = std::getenv("TZ");
  if (zone && std::string(zone) == "Asia/Kolkata") {
    EXPECT_EQ(text, "2026-12-19T05:30:00.456+05:30");
  }
}

}  // namespace
