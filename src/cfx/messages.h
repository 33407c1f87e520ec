#pragma once

#include <string>
#include <vector>

#include "cfx/message.h"

namespace results {
struct TestRecord;
}

namespace cfx {

// What CFX.EndpointConnected and the heartbeat say of the station.
struct EndpointInfo {
  std::string handle;        // the station's CFX handle
  std::string host;          // the host name
  std::string tool_version;  // the station's software version
  int heartbeat_s = 60;      // cfx_heartbeat_s
};

// A fault of the station, not of a module: a slot's port that cannot be
// opened, the results database or the broker unreachable. The same id
// names its FaultOccurred, its FaultCleared and its place in a heartbeat's
// ActiveFaults.
struct StationFault {
  std::string id;           // a UUID, fresh for each occurrence
  std::string code;         // "PORT_DUT<n>", "RESULTS_DB" or "CFX_BROKER"
  std::string description;  // what the console said
  std::string occurred_at;  // cfx_time()
};

// A module's test as WorkStarted names it.
struct WorkStart {
  std::string transaction_id;   // the record id
  std::string unit_identifier;  // serial number, else the MAC, else the record id
  int slot = 0;
  std::string started_at;  // cfx_time()
};

// What UnitsTested takes beside the record.
struct TestContext {
  std::string tester;       // the operator when one is known, else the host name
  std::string recipe_name;  // the threshold workbook's file name
};

enum class StationState { idle, testing };

Message endpoint_connected(const EndpointInfo& endpoint);
Message heartbeat(const EndpointInfo& endpoint, const std::vector<StationFault>& active_faults);
Message work_started(const WorkStart& work);
Message units_tested(const results::TestRecord& record, const TestContext& context);
Message work_completed(const results::TestRecord& record);
Message station_state_changed(StationState old_state, StationState new_state, double old_state_seconds);
Message fault_occurred(const StationFault& fault);
Message fault_cleared(const StationFault& fault);

// The unit's identifier a record gives: its serial number when the slot had
// one (a text as it is, other JSON as its text), else its MAC, else its
// record id.
std::string unit_identifier(const results::TestRecord& record);

}  // namespace cfx
