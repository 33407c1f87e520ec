#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/settings_diff.h"

namespace access_control {

// What an audited event did.
enum class AuditAction {
  dut_config_apply,
  testflow_apply,
  workbook_changed,
  image_changed,
  login,
  logout,
  login_failed,
  user_added,
  user_removed,
  user_changed,
};

const std::string& action_name(AuditAction action);
// The action of a name; none for a name that is no action.
std::optional<AuditAction> parse_action(const std::string& name);

// The user of an event while access control is off.
inline constexpr const char* kNoUser = "-";

// One entry of the audit trail: who did what to which file or user, when and
// at which station.
struct AuditEvent {
  std::string id;    // unique for each event: the database stores it once
  std::string time;  // ISO 8601 with the local offset
  std::string fac_sid;
  std::string host;
  std::string user = kNoUser;
  AuditAction action = AuditAction::dut_config_apply;
  std::string object;  // a file path or a user name
  std::optional<std::string> sha256_before;
  std::optional<std::string> sha256_after;
  std::vector<SettingChange> changes;  // settings applies only

  bool operator==(const AuditEvent& other) const;
};

// An event of now with a new id; the caller fills in the rest.
AuditEvent new_audit_event(AuditAction action, std::string object,
                           std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// The event's time as ms since the epoch; std::invalid_argument when it is no
// ISO 8601 time.
std::int64_t event_time_ms(const AuditEvent& event);

// The event as one JSON object (its log line, without the line end).
nlohmann::ordered_json event_json(const AuditEvent& event);
std::string event_changes_json(const std::vector<SettingChange>& changes);
// Throws std::invalid_argument naming the member when the JSON is no event.
AuditEvent event_from_json(const nlohmann::ordered_json& json);
std::vector<SettingChange> changes_from_json(const nlohmann::ordered_json& json);

}  // namespace access_control
