/*
 * Moves audit events between memory and the audit table. insert_audit_events writes a list in one
 * transaction and passes over events already stored, so a list can be sent again after a failure.
 * query_audit_events rebuilds events from the rows and throws on one it cannot turn back into an
 * event.
 */
#include "access/audit_rows.h"

#include <QSqlQuery>
#include <QVariant>

#include <stdexcept>

#include "common/json_depth.h"

namespace access_control {

namespace {

QVariant text_value(const std::string& text) {
  return QString::fromStdString(text);
}
// No value is bound as a null of text type, so the column holds NULL and optional_text can tell it
// from an empty text.
QVariant text_value(const std::optional<std::string>& text) {
  return text ? text_value(*text) : QVariant(QVariant::String);
}
std::optional<std::string> optional_text(const QVariant& value) {
  return value.isNull() ? std::nullopt : std::optional<std::string>(value.toString().toStdString());
}

// Turns a bad time into the store's error type and adds the event's id, so the message tells which
// event of the list stopped the insert.
std::int64_t time_ms(const AuditEvent& event) {
  try {
    return event_time_ms(event);
  } catch (const std::invalid_argument& error) {
    throw results::StoreError("audit event " + event.id + ": " + error.what());
  }
}

}  // namespace

void insert_audit_events(results::ResultsStore& store, const std::vector<AuditEvent>& events) {
  if (events.empty()) return;
  store.exec("BEGIN");
  try {
    // The conflict clause makes repeats harmless: with A and B stored, sending A, B and C adds
    // only C.
    QSqlQuery insert = store.query(
        "INSERT INTO audit (event_id, time, time_ms, fac_sid, host, user_name, action, object, sha256_before,"
        " sha256_after, changes) VALUES (?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT (event_id) DO NOTHING");
    for (const AuditEvent& event : events) {
      // Values are bound by position, so these calls must keep the order of the column list, with
      // time_ms third.
      insert.addBindValue(text_value(event.id));
      insert.addBindValue(text_value(event.time));
      insert.addBindValue(QVariant(static_cast<qlonglong>(time_ms(event))));
      insert.addBindValue(text_value(event.fac_sid));
      insert.addBindValue(text_value(event.host));
      insert.addBindValue(text_value(event.user));
      insert.addBindValue(text_value(action_name(event.action)));
      insert.addBindValue(text_value(event.object));
      insert.addBindValue(text_value(event.sha256_before));
      insert.addBindValue(text_value(event.sha256_after));
      insert.addBindValue(text_value(event_changes_json(event.changes)));
      store.run(insert);
    }
    // Ends the statement before the COMMIT, so that it is no longer active when the transaction
    // closes.
    insert.finish();
    store.exec("COMMIT");
  } catch (...) {
    // A failed ROLLBACK is swallowed so that the caller gets the error that stopped the insert,
    // not the one that followed it.
    try {
      store.exec("ROLLBACK");
    } catch (const results::StoreError&) {
      // the connection is gone: so is the transaction
    }
    throw;
  }
}

std::vector<AuditEvent> query_audit_events(results::ResultsStore& store, std::optional<std::int64_t> since_ms) {
  // Sorting goes by time_ms because time texts with different offsets do not sort by instant;
  // event_id settles ties, so the order is repeatable. The indexes below follow this column list,
  // so a column added in the middle shifts them.
  QSqlQuery rows = store.query(
      "SELECT event_id, time, fac_sid, host, user_name, action, object, sha256_before, sha256_after, changes"
      " FROM audit WHERE time_ms >= ? ORDER BY time_ms, event_id");
  // The bound is inclusive. Without one, the smallest 64-bit value lets every stored time pass.
  rows.addBindValue(QVariant(static_cast<qlonglong>(since_ms.value_or(INT64_MIN))));
  store.run(rows);
  std::vector<AuditEvent> events;
  while (rows.next()) {
    AuditEvent event;
    event.id = rows.value(0).toString().toStdString();
    event.time = rows.value(1).toString().toStdString();
    event.fac_sid = rows.value(2).toString().toStdString();
    event.host = rows.value(3).toString().toStdString();
    event.user = rows.value(4).toString().toStdString();
    const std::string action = rows.value(5).toString().toStdString();
    const std::optional<AuditAction> known = parse_action(action);
    if (!known) throw results::StoreError("audit event " + event.id + ": unknown action '" + action + "'");
    event.action = *known;
    event.object = rows.value(6).toString().toStdString();
    event.sha256_before = optional_text(rows.value(7));
    event.sha256_after = optional_text(rows.value(8));
    try {
      const std::string changes = rows.value(9).toString().toStdString();
      if (common::json_too_deep_line(changes) != 0) throw std::invalid_argument("nested too deep");
      // Here the parser may throw its own exception type, hence the catch of std::exception, which
      // also covers std::invalid_argument from the two checks.
      event.changes = changes_from_json(nlohmann::ordered_json::parse(changes));
    } catch (const std::exception& error) {
      throw results::StoreError("audit event " + event.id + ": its changes: " + error.what());
    }
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace access_control
