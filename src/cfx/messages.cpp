// The station's and the work's CFX messages; UnitsTested has a file of its own.
#include "cfx/messages.h"

#include <cmath>
#include <cstdint>

#include "cfx/structures_p.h"
#include "common/text_util.h"
#include "results/test_record.h"

namespace cfx {

namespace {

// "2200" standby without product, "1100" productive regular work: the SDK
// writes ResourceState by its EnumMember text.
const char* resource_state(StationState state) {
  return state == StationState::idle ? "2200" : "1100";
}

}  // namespace

// Only the identifier, the slot and the status vary; coordinates, rotation and flips are
// constants. The status is written as given, and the callers here pass "Pass" or "Fail".
nlohmann::ordered_json unit_position(const std::string& identifier, int slot, const char* status) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["UnitIdentifier"] = identifier;
  json["PositionNumber"] = slot;
  json["PositionName"] = nullptr;
  json["X"] = 0.0;
  json["Y"] = 0.0;
  json["Z"] = nullptr;
  json["Rotation"] = 0.0;
  json["FlipX"] = false;
  json["FlipY"] = false;
  json["Status"] = status;
  return json;
}

// Writes seconds as a .NET TimeSpan text, with the day part only from one day up. 93784.5 is
// 93784500 ms: 1 day, 2 h, 3 min, 4 s and 500 ms, so "1.02:03:04.5000000"; 60 gives "00:01:00".
std::string time_span(double seconds) {
  // Rounding comes before the split into fields, so that a carry reaches the minutes: 59.9996
  // becomes 60000 ms and "00:01:00", not a seconds field of 60.
  const double rounded = std::round(seconds * 1000.0);
  // NaN, infinite and negative durations become "00:00:00"; converting a non-finite double to an
  // integer would be undefined.
  const std::int64_t ms = std::isfinite(rounded) && rounded > 0 ? static_cast<std::int64_t>(rounded) : 0;
  const std::int64_t whole = ms / 1000;
  const long long days = whole / 86400;
  std::string text = days > 0 ? std::to_string(days) + "." : std::string();
  text += common::format_text("%02d:%02d:%02d", static_cast<int>(whole / 3600 % 24), static_cast<int>(whole / 60 % 60),
                              static_cast<int>(whole % 60));
  // .NET writes the fraction in ticks, seven digits, and only when there is one
  if (ms % 1000 != 0) text += common::format_text(".%03d0000", static_cast<int>(ms % 1000));
  return text;
}

// Only the handle is taken from the endpoint; its host and tool version do not go into this body.
Message endpoint_connected(const EndpointInfo& endpoint) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["CFXHandle"] = endpoint.handle;
  // the station answers no requests
  body["RequestNetworkUri"] = nullptr;
  body["RequestTargetAddress"] = nullptr;
  return {"CFX.EndpointConnected", std::move(body), MessageKind::station};
}

// Without active faults the list is an empty array, not null. The kind sets this message apart
// from the station's others, as heartbeats are the first to go when the outbox is full.
Message heartbeat(const EndpointInfo& endpoint, const std::vector<StationFault>& active_faults) {
  nlohmann::ordered_json faults = nlohmann::ordered_json::array();
  for (const StationFault& fault : active_faults) faults.push_back(fault_structure(fault));
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["CFXHandle"] = endpoint.handle;
  body["HeartbeatFrequency"] = time_span(endpoint.heartbeat_s);
  body["ActiveFaults"] = std::move(faults);
  body["ActiveRecipes"] = nullptr;
  return {"CFX.Heartbeat", std::move(body), MessageKind::heartbeat};
}

// The unit's status is "Pass" here because no verdict exists yet; work_completed gives the real
// one. The transaction id is the record id, which work_completed sends again, so the two messages
// can be paired.
Message work_started(const WorkStart& work) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["PrimaryIdentifier"] = work.unit_identifier;
  body["HermesIdentifier"] = nullptr;
  body["TransactionID"] = work.transaction_id;
  body["Lane"] = nullptr;
  body["UnitCount"] = 1;
  body["Units"] = nlohmann::ordered_json::array({unit_position(work.unit_identifier, work.slot, "Pass")});
  body["RecipeName"] = nullptr;
  body["Revision"] = nullptr;
  body["RelevantSurface"] = "Unspecified";
  body["WorkOrderIdentifier"] = nullptr;
  return {"CFX.Production.WorkStarted", std::move(body), MessageKind::test};
}

// Every verdict other than pass is reported as "Failed", with the unit's status "Fail".
Message work_completed(const results::TestRecord& record) {
  const bool passed = record.verdict == results::Verdict::pass;
  const std::string identifier = unit_identifier(record);
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["TransactionID"] = record.record_id;
  body["Result"] = passed ? "Completed" : "Failed";
  body["PrimaryIdentifier"] = identifier;
  body["HermesIdentifier"] = nullptr;
  body["UnitCount"] = 1;
  body["Units"] = nlohmann::ordered_json::array({unit_position(identifier, record.slot, passed ? "Pass" : "Fail")});
  body["PerformanceImpacts"] = nullptr;
  return {"CFX.Production.WorkCompleted", std::move(body), MessageKind::test};
}

// The duration is the time spent in the state being left, not in the new one.
Message station_state_changed(StationState old_state, StationState new_state, double old_state_seconds) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["OldState"] = resource_state(old_state);
  body["OldStateDuration"] = time_span(old_state_seconds);
  body["NewState"] = resource_state(new_state);
  body["RelatedFault"] = nullptr;
  return {"CFX.ResourcePerformance.StationStateChanged", std::move(body), MessageKind::station};
}

// An empty text and a JSON null both fall through to the MAC, and an absent or empty MAC to the
// record id.
std::string unit_identifier(const results::TestRecord& record) {
  const nlohmann::ordered_json& serial = record.serial_number;
  if (serial.is_string()) {
    const std::string text = serial.get<std::string>();
    if (!text.empty()) return text;
  } else if (!serial.is_null()) {
    // A serial number that is no text is used as its JSON: the number 1234 gives "1234".
    return serial.dump();
  }
  if (record.mac && !record.mac->empty()) return *record.mac;
  return record.record_id;
}

}  // namespace cfx
