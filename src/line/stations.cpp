/*
 * Joins the stations' live state, their slots and their test figures into JSON, matching rows by
 * the pair of fac_sid and host. The full list starts from the state rows, hangs slots on them,
 * then adds stations known only from records, so a station appears if either source has it. The
 * event form reads state and slots for chosen keys and carries no test figures. Both gather in a
 * map, so stations come out sorted by fac_sid, then host.
 */
#include "line/stations.h"

#include <QSqlQuery>
#include <QVariant>

#include <map>
#include <tuple>
#include <utility>

#include "common/json_depth.h"
#include "line/line_db.h"
#include "line/line_time.h"
#include "line/module_sql.h"

namespace line {

namespace {

using Json = nlohmann::ordered_json;

std::string text(const QSqlQuery& row, int column) {
  return row.value(column).toString().toStdString();
}

Json text_or_null(const QSqlQuery& row, int column) {
  return row.value(column).isNull() ? Json() : Json(text(row, column));
}

// JSON text a station wrote (its faults, a serial number): the value, or the
// text itself when it is no JSON within the depth bound.
Json written_json(const std::string& written) {
  // Text that is too deep is never given to the parser. The parse is told not to throw and hands
  // back a discarded value on bad input. So 123 becomes a number, while 007, which is no valid
  // JSON, stays the text "007".
  if (common::json_too_deep_line(written) == 0) {
    Json value = Json::parse(written, nullptr, false);
    if (!value.is_discarded()) return value;
  }
  return Json(written);
}

// station_of and slot_of read these columns by position, so a change in either list has to be made
// in its reader too.
const QString kStationColumns =
    "SELECT fac_sid, host, tool_version, part_number, chip_family, started_ms, heartbeat_ms, faults FROM station_state";
const QString kSlotColumns = "SELECT fac_sid, host, slot, state, mac, serial_number, step, since_ms FROM slot_state";

Json station_of(const QSqlQuery& row, std::int64_t now) {
  const std::int64_t heartbeat = row.value(6).toLongLong();
  const std::string fac_sid = text(row, 0), host = text(row, 1);
  return Json{{"name", fac_sid + "@" + host},
              {"fac_sid", fac_sid},
              {"host", host},
              {"tool_version", text(row, 2)},
              {"part_number", text(row, 3)},
              {"chip_family", text(row, 4)},
              {"started", iso_time(row.value(5).toLongLong())},
              {"heartbeat", iso_time(heartbeat)},
              {"heartbeat_ms", heartbeat},
              {"quiet", now - heartbeat > kQuietMs},
              {"faults", written_json(text(row, 7))},
              {"live", true},
              {"slots", Json::array()}};
}

Json slot_of(const QSqlQuery& row) {
  const std::int64_t since = row.value(7).toLongLong();
  return Json{{"slot", row.value(2).toInt()},
              {"state", text(row, 3)},
              {"mac", text_or_null(row, 4)},
              {"serial_number", row.value(5).isNull() ? Json() : written_json(text(row, 5))},
              {"step", text_or_null(row, 6)},
              {"since", iso_time(since)},
              {"since_ms", since}};
}

// Today's figures of each station. A module counts for first pass at the
// station of its first test in the range: its serial number when it has
// one, else its MAC (a record with neither is a module of its own; stations
// write an empty serial number for none).
std::map<StationKey, Json> station_figures(LineDb& db, std::int64_t since) {
  std::map<StationKey, Json> figures;
  // Counts every record, so a module tested three times adds three here. NULL fac_sid becomes an
  // empty text, which keeps the grouping in step with the map's keys.
  QSqlQuery tested = db.prepare(
      "SELECT COALESCE(fac_sid, ''), station_host, COUNT(*), SUM(CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END)"
      " FROM records WHERE start_ms >= ? GROUP BY 1, 2");
  tested.addBindValue(QVariant::fromValue<qlonglong>(since));
  db.run(tested);
  while (tested.next()) {
    figures[{text(tested, 0), text(tested, 1)}] = Json{{"tested", tested.value(2).toLongLong()},
                                                       {"passed", tested.value(3).toLongLong()},
                                                       {"modules", 0},
                                                       {"first_passed", 0},
                                                       {"first_pass_yield", nullptr}};
  }
  // DISTINCT ON keeps the first row of each module in the ORDER BY, which must begin with the same
  // expression; record_id settles equal start times. A module that fails at station A and then
  // passes at B adds one module and no first pass to A, and nothing to B's module figures, though
  // B's passed count rises by one.
  QSqlQuery first = db.prepare(
      "SELECT fac_sid, station_host, COUNT(*), SUM(CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END) FROM ("
      " SELECT DISTINCT ON (" +
      QString(kModuleSql) +
      ") COALESCE(fac_sid, '') AS fac_sid,"
      " station_host, verdict FROM records WHERE start_ms >= ?"
      " ORDER BY " +
      QString(kModuleSql) + ", start_ms, record_id) AS firsts GROUP BY 1, 2");
  first.addBindValue(QVariant::fromValue<qlonglong>(since));
  db.run(first);
  while (first.next()) {
    Json& station = figures[{text(first, 0), text(first, 1)}];
    const long long modules = first.value(2).toLongLong(), passed = first.value(3).toLongLong();
    station["modules"] = modules;
    station["first_passed"] = passed;
    // A group holds at least one row, so the divisor is never 0.
    station["first_pass_yield"] = static_cast<double>(passed) / static_cast<double>(modules);
  }
  return figures;
}

}  // namespace

Json stations_json(LineDb& db, std::int64_t now, std::int64_t since) {
  std::map<StationKey, Json> stations;
  QSqlQuery state = db.prepare(kStationColumns);
  db.run(state);
  while (state.next()) stations[{text(state, 0), text(state, 1)}] = station_of(state, now);
  QSqlQuery slot_rows = db.prepare(kSlotColumns + " ORDER BY fac_sid, host, slot");
  db.run(slot_rows);
  while (slot_rows.next()) {
    const auto found = stations.find({text(slot_rows, 0), text(slot_rows, 1)});
    // A slot whose station has no state row is left out.
    if (found != stations.end()) found->second["slots"].push_back(slot_of(slot_rows));
  }
  const std::map<StationKey, Json> figures = station_figures(db, since);
  // a station with records but no live state (a station that does not
  // report it): its tile shows its figures
  for (const auto& [key, counts] : figures) {
    // Live state wins; only stations missing from it get the placeholder built here.
    if (stations.count(key)) continue;
    stations[key] = Json{{"name", key.first + "@" + key.second},
                         {"fac_sid", key.first},
                         {"host", key.second},
                         {"tool_version", nullptr},
                         {"part_number", nullptr},
                         {"chip_family", nullptr},
                         {"started", nullptr},
                         {"heartbeat", nullptr},
                         {"heartbeat_ms", nullptr},
                         {"quiet", nullptr},
                         {"faults", Json::array()},
                         {"live", false},
                         {"slots", Json::array()}};
  }
  Json list = Json::array();
  for (auto& [key, station] : stations) {
    const auto found = figures.find(key);
    // Stations with no record in the range get zeros and a null yield, so each entry has the same
    // keys.
    station["today"] =
        found != figures.end()
            ? found->second
            : Json{{"tested", 0}, {"passed", 0}, {"modules", 0}, {"first_passed", 0}, {"first_pass_yield", nullptr}};
    list.push_back(std::move(station));
  }
  return Json{{"now_ms", now}, {"now", iso_time(now)}, {"since", iso_time(since)}, {"stations", std::move(list)}};
}

std::vector<Json> station_states_json(LineDb& db, const std::set<StationKey>& keys, std::int64_t now) {
  // With no keys the VALUES list would be empty, which is not valid SQL.
  if (keys.empty()) return {};
  QString among = " WHERE (fac_sid, host) IN (VALUES ";
  // One pair of placeholders per key: three keys give three pairs and six bound values.
  for (std::size_t i = 0; i < keys.size(); ++i) among += i ? ", (?, ?)" : "(?, ?)";
  among += ")";
  // Walks the set in its own order, fac_sid before host, to fill the pairs. Both queries carry the
  // same condition, and each needs its own binding.
  const auto bind = [&keys](QSqlQuery& query) {
    for (const auto& [fac_sid, host] : keys) {
      query.addBindValue(QString::fromStdString(fac_sid));
      query.addBindValue(QString::fromStdString(host));
    }
  };
  std::map<StationKey, Json> stations;
  QSqlQuery state = db.prepare(kStationColumns + among);
  bind(state);
  db.run(state);
  while (state.next()) stations[{text(state, 0), text(state, 1)}] = station_of(state, now);
  QSqlQuery slot_rows = db.prepare(kSlotColumns + among + " ORDER BY fac_sid, host, slot");
  bind(slot_rows);
  db.run(slot_rows);
  while (slot_rows.next()) {
    const auto found = stations.find({text(slot_rows, 0), text(slot_rows, 1)});
    if (found != stations.end()) found->second["slots"].push_back(slot_of(slot_rows));
  }
  std::vector<Json> list;
  // Built from the rows found, so the list can be shorter than the set of keys.
  for (auto& [key, station] : stations) list.push_back(std::move(station));
  return list;
}

}  // namespace line
