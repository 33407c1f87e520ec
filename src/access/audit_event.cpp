/*
 * Builds audit events and converts them to JSON and back. new_audit_event gives an event its id
 * and time, event_json produces the object that is logged, and event_from_json checks such an
 * object member by member before it becomes an event again. The list of changes has its own pair
 * of conversions, so that it can also be stored apart from the event. Malformed input is reported
 * as std::invalid_argument, which callers rely on to tell a bad event from other failures.
 */
#include "access/audit_event.h"

#include <QDateTime>
#include <QUuid>

#include <array>
#include <stdexcept>
#include <utility>

#include "results/record_time.h"

namespace access_control {

namespace {

using Json = nlohmann::ordered_json;

// The one table for both directions, action to name and name to action. The names end up in stored
// events, so changing one makes the events that carry the old name unreadable. A new action needs
// a row here and a larger array size; a size larger than the rows would add a pair with an empty
// name.
const std::array<std::pair<AuditAction, std::string>, 10>& action_names() {
  static const std::array<std::pair<AuditAction, std::string>, 10> names{{
      {AuditAction::dut_config_apply, "dut_config_apply"},
      {AuditAction::testflow_apply, "testflow_apply"},
      {AuditAction::workbook_changed, "workbook_changed"},
      {AuditAction::image_changed, "image_changed"},
      {AuditAction::login, "login"},
      {AuditAction::logout, "logout"},
      {AuditAction::login_failed, "login_failed"},
      {AuditAction::user_added, "user_added"},
      {AuditAction::user_removed, "user_removed"},
      {AuditAction::user_changed, "user_changed"},
  }};
  return names;
}

// Keeps "no value" apart from an empty text: the first becomes null, the second "".
Json null_or(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Looks the member up with find, because the library's own at() would throw a type that callers
// catching std::invalid_argument do not handle.
const Json& member(const Json& json, const char* name) {
  const auto it = json.find(name);
  if (it == json.end()) throw std::invalid_argument(std::string("no member ") + name);
  return *it;
}

std::string text_member(const Json& json, const char* name) {
  const Json& value = member(json, name);
  if (!value.is_string()) throw std::invalid_argument(std::string(name) + " is no text");
  return value.get<std::string>();
}

// The member must be there even when it has no value: null is accepted, a missing member throws.
std::optional<std::string> optional_text(const Json& json, const char* name) {
  const Json& value = member(json, name);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw std::invalid_argument(std::string(name) + " is neither text nor null");
  return value.get<std::string>();
}

Json changes_json(const std::vector<SettingChange>& changes) {
  // Starts as an array on purpose: without changes it is written as [], while a default Json would
  // be null, which changes_from_json refuses.
  Json array = Json::array();
  for (const SettingChange& change : changes)
    array.push_back({{"key", change.key}, {"old", null_or(change.old_value)}, {"new", null_or(change.new_value)}});
  return array;
}

}  // namespace

// The reference points into the static table and stays valid. A value cast from a number outside
// the table throws.
const std::string& action_name(AuditAction action) {
  for (const auto& [known, name] : action_names())
    if (known == action) return name;
  throw std::invalid_argument("no such audit action");
}

std::optional<AuditAction> parse_action(const std::string& name) {
  for (const auto& [action, known] : action_names())
    if (known == name) return action;
  return std::nullopt;
}

// Times are compared as text, so the same instant written with two different offsets counts as
// different.
bool AuditEvent::operator==(const AuditEvent& other) const {
  return id == other.id && time == other.time && fac_sid == other.fac_sid && host == other.host && user == other.user &&
         action == other.action && object == other.object && sha256_before == other.sha256_before &&
         sha256_after == other.sha256_after && changes == other.changes;
}

AuditEvent new_audit_event(AuditAction action, std::string object, std::chrono::system_clock::time_point when) {
  AuditEvent event;
  event.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  event.time = results::iso_time(when);
  event.action = action;
  event.object = std::move(object);
  return event;
}

// The offset in the text is taken into account: "1970-01-01T01:00:01.000+01:00" gives 1000.
std::int64_t event_time_ms(const AuditEvent& event) {
  const QDateTime time = QDateTime::fromString(QString::fromStdString(event.time), Qt::ISODateWithMs);
  if (!time.isValid()) throw std::invalid_argument("no ISO 8601 time '" + event.time + "'");
  return time.toMSecsSinceEpoch();
}

// The ordered JSON type writes the members in the order given here. Names and nesting, such as
// fac_sid and host inside station, must match what event_from_json reads.
Json event_json(const AuditEvent& event) {
  return Json{{"id", event.id},
              {"time", event.time},
              {"station", {{"fac_sid", event.fac_sid}, {"host", event.host}}},
              {"user", event.user},
              {"action", action_name(event.action)},
              {"object", event.object},
              {"sha256_before", null_or(event.sha256_before)},
              {"sha256_after", null_or(event.sha256_after)},
              {"changes", changes_json(event.changes)}};
}

std::string event_changes_json(const std::vector<SettingChange>& changes) {
  return changes_json(changes).dump();
}

std::vector<SettingChange> changes_from_json(const Json& json) {
  if (!json.is_array()) throw std::invalid_argument("changes is no array");
  std::vector<SettingChange> changes;
  for (const Json& change : json) {
    if (!change.is_object()) throw std::invalid_argument("a change is no object");
    changes.push_back({text_member(change, "key"), optional_text(change, "old"), optional_text(change, "new")});
  }
  return changes;
}

AuditEvent event_from_json(const Json& json) {
  if (!json.is_object()) throw std::invalid_argument("the event is no object");
  AuditEvent event;
  event.id = text_member(json, "id");
  // The id is the key by which the database recognises an event it already has, so events with an
  // empty one would collapse into a single row.
  if (event.id.empty()) throw std::invalid_argument("id is empty");
  event.time = text_member(json, "time");
  const Json& station = member(json, "station");
  if (!station.is_object()) throw std::invalid_argument("station is no object");
  event.fac_sid = text_member(station, "fac_sid");
  event.host = text_member(station, "host");
  event.user = text_member(json, "user");
  const std::string action = text_member(json, "action");
  const std::optional<AuditAction> known = parse_action(action);
  if (!known) throw std::invalid_argument("unknown action '" + action + "'");
  event.action = *known;
  event.object = text_member(json, "object");
  event.sha256_before = optional_text(json, "sha256_before");
  event.sha256_after = optional_text(json, "sha256_after");
  event.changes = changes_from_json(member(json, "changes"));
  // Called only for its exception: an event whose time cannot be read is refused here, before it
  // is stored.
  event_time_ms(event);
  return event;
}

}  // namespace access_control
