// The station's faults as CFX's fault messages.
#include "cfx/structures_p.h"

namespace cfx {

namespace {

// A slot that cannot open its port has stopped; a store or a broker that is
// away holds nothing up (records and messages wait on disk).
bool stops_work(const StationFault& fault) {
  return fault.code.rfind("PORT_", 0) == 0;
}

}  // namespace

nlohmann::ordered_json fault_structure(const StationFault& fault) {
  const bool stops = stops_work(fault);
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["TransactionID"] = nullptr;
  json["Cause"] = stops ? "ElectricalFailure" : "ServicesFailure";
  json["Severity"] = stops ? "Error" : "Warning";
  json["FaultCode"] = fault.code;
  json["FaultOccurrenceId"] = fault.id;
  json["Lane"] = nullptr;
  json["Stage"] = nullptr;
  json["SideLocation"] = "Unknown";
  json["AccessType"] = "Unknown";
  json["Description"] = fault.description;
  json["DescriptionTranslations"] = nlohmann::ordered_json::object();
  json["OccurredAt"] = fault.occurred_at;
  json["DueDateTime"] = nullptr;
  return json;
}

Message fault_occurred(const StationFault& fault) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["Fault"] = fault_structure(fault);
  return {"CFX.ResourcePerformance.FaultOccurred", std::move(body), MessageKind::station};
}

Message fault_cleared(const StationFault& fault) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["FaultOccurrenceId"] = fault.id;
  body["Operator"] = nullptr;
  return {"CFX.ResourcePerformance.FaultCleared", std::move(body), MessageKind::station};
}

}  // namespace cfx
