/*
 * Builds the answer for one RF item from three queries that share one filter: the limits in force,
 * the statistics, and the latest points. The limits come first because every Cpk is worked out
 * against them. The statistics query returns the overall row and the station rows together, so
 * both cover the same capped set of figures. Figures that do not exist are written as null, not as
 * zero.
 */
#include "line/rf_query.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <optional>

#include "line/line_db.h"
#include "line/line_time.h"
#include "results/yield_math.h"

namespace line {

namespace {

using Json = nlohmann::ordered_json;

std::optional<double> optional_number(const QVariant& value) {
  return value.isNull() ? std::nullopt : std::optional<double>(value.toDouble());
}

Json number_or_null(const std::optional<double>& value) {
  return value ? Json(*value) : Json();
}

// " WHERE ..." over rf_items as i, its values bound by bind_where.
QString where_sql(const Query& query) {
  return QString(" WHERE i.item = ? AND i.start_ms >= ?") + (query.family.empty() ? "" : " AND i.chip_family = ?");
}

// Binds in the order where_sql writes its placeholders: item, start, then the family only when
// there is one. The two must change together. The LIMIT values are written into the SQL as
// numbers, so a statement has no other placeholders to bind.
void bind_where(QSqlQuery& sql, const Query& query) {
  sql.addBindValue(QString::fromStdString(query.item));
  sql.addBindValue(QVariant::fromValue<qlonglong>(query.since_ms));
  if (!query.family.empty()) sql.addBindValue(QString::fromStdString(query.family));
}

// count, mean, sigma (sample) and Cpk of one group's row from column `at`
Json statistics(const QSqlQuery& row, int at, std::optional<double> low, std::optional<double> high) {
  const long long count = row.value(at).toLongLong();
  const auto mean = optional_number(row.value(at + 1));
  const auto sigma = optional_number(row.value(at + 2));
  std::optional<double> cpk;
  // STDDEV_SAMP is NULL for a single value, so a group of one has a mean but neither sigma nor
  // Cpk.
  if (mean && sigma) cpk = results::cpk_of(*mean, *sigma, low, high);
  return Json{
      {"count", count}, {"mean", number_or_null(mean)}, {"sigma", number_or_null(sigma)}, {"cpk", number_or_null(cpk)}};
}

}  // namespace

Json rf_json(LineDb& db, const Query& query, std::size_t cap) {
  Json answer{{"item", query.item},
              {"family", query.family.empty() ? Json() : Json(query.family)},
              {"since", iso_time(query.since_ms)},
              {"now", iso_time(query.now_ms)}};
  // the limits in force: the newest figure's
  QSqlQuery limits = db.prepare("SELECT i.low, i.high FROM rf_items i" + where_sql(query) +
                                " ORDER BY i.start_ms DESC, i.record_id DESC, i.seq DESC LIMIT 1");
  bind_where(limits, query);
  db.run(limits);
  // Both stay empty when no figure matches or the newest one has NULL limits; older limits are not
  // searched for.
  std::optional<double> low, high;
  if (limits.next()) {
    low = optional_number(limits.value(0));
    high = optional_number(limits.value(1));
  }
  answer["low"] = number_or_null(low);
  answer["high"] = number_or_null(high);

  // the newest figures up to the cap, over all and by station in one pass
  QSqlQuery grouped = db.prepare(
      "WITH covered AS (SELECT i.record_id, i.start_ms, i.value FROM rf_items i" + where_sql(query) +
      " AND i.value IS NOT NULL ORDER BY i.start_ms DESC, i.record_id DESC, i.seq DESC LIMIT " + QString::number(cap) +
      ") SELECT GROUPING(COALESCE(r.fac_sid, ''), r.station_host), COALESCE(r.fac_sid, ''), r.station_host,"
      " MIN(c.start_ms), COUNT(c.value), AVG(c.value), STDDEV_SAMP(c.value)"
      " FROM covered c JOIN records r ON r.record_id = c.record_id"
      " GROUP BY GROUPING SETS ((), (COALESCE(r.fac_sid, ''), r.station_host)) ORDER BY 1 DESC, 2, 3");
  bind_where(grouped, query);
  db.run(grouped);
  // Puts the overall keys ahead of "stations" in the ordered answer; the overall row then
  // overwrites their values in place.
  answer.update(Json{{"count", 0}, {"mean", nullptr}, {"sigma", nullptr}, {"cpk", nullptr}});
  answer["capped"] = false;
  answer["from"] = nullptr;
  answer["stations"] = Json::array();
  while (grouped.next()) {
    // GROUPING is 3 for the overall row, where neither column is grouped, and 0 for a station's
    // row. The empty grouping set yields its row even when no figure matches, with count 0 and
    // NULL for the rest.
    if (grouped.value(0).toInt() != 0) {
      answer.update(statistics(grouped, 4, low, high));
      answer["capped"] = answer["count"].get<long long>() >= static_cast<long long>(cap);
      if (!grouped.value(3).isNull()) answer["from"] = iso_time(grouped.value(3).toLongLong());
      continue;
    }
    const std::string fac_sid = grouped.value(1).toString().toStdString();
    const std::string host = grouped.value(2).toString().toStdString();
    Json station{{"name", fac_sid + "@" + host}, {"fac_sid", fac_sid}, {"host", host}};
    station.update(statistics(grouped, 4, low, high));
    answer["stations"].push_back(std::move(station));
  }

  QSqlQuery points = db.prepare(
      "SELECT i.start_ms, i.value, i.pass, i.result, COALESCE(r.fac_sid, ''), r.station_host FROM rf_items i"
      " JOIN records r ON r.record_id = i.record_id" +
      where_sql(query) + " AND i.value IS NOT NULL ORDER BY i.start_ms DESC, i.record_id DESC, i.seq DESC LIMIT " +
      QString::number(kRfPoints));
  bind_where(points, query);
  db.run(points);
  Json list = Json::array();
  while (points.next()) {
    list.push_back(
        Json{{"start_ms", points.value(0).toLongLong()},
             {"value", points.value(1).toDouble()},
             {"pass", points.value(2).toInt()},
             {"result", points.value(3).toString().toStdString()},
             {"station", points.value(4).toString().toStdString() + "@" + points.value(5).toString().toStdString()}});
  }
  // Sorting newest first lets LIMIT keep the latest values; the reversal then gives start order.
  // Of 700 values the oldest 200 are left out and the other 500 run from old to new.
  std::reverse(list.begin(), list.end());
  answer["points"] = std::move(list);
  return answer;
}

}  // namespace line
