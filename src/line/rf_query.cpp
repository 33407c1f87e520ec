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
  if (mean && sigma) cpk = results::cpk_of(*mean, *sigma, low, high);
  return Json{
      {"count", count}, {"mean", number_or_null(mean)}, {"sigma", number_or_null(sigma)}, {"cpk", number_or_null(cpk)}};
}

}  // namespace

Json rf_json(LineDb& db, const Query& query) {
  Json answer{{"item", query.item},
              {"family", query.family.empty() ? Json() : Json(query.family)},
              {"since", iso_time(query.since_ms)},
              {"now", iso_time(query.now_ms)}};
  // the limits in force: the newest figure's
  QSqlQuery limits = db.prepare("SELECT i.low, i.high FROM rf_items i" + where_sql(query) +
                                " ORDER BY i.start_ms DESC, i.record_id DESC, i.seq DESC LIMIT 1");
  bind_where(limits, query);
  db.run(limits);
  std::optional<double> low, high;
  if (limits.next()) {
    low = optional_number(limits.value(0));
    high = optional_number(limits.value(1));
  }
  answer["low"] = number_or_null(low);
  answer["high"] = number_or_null(high);

  const QString figures = "COUNT(i.value), AVG(i.value), STDDEV_SAMP(i.value)";
  QSqlQuery all = db.prepare("SELECT " + figures + " FROM rf_items i" + where_sql(query));
  bind_where(all, query);
  db.run(all);
  if (all.next()) answer.update(statistics(all, 0, low, high));

  QSqlQuery by_station = db.prepare("SELECT COALESCE(r.fac_sid, ''), r.station_host, " + figures +
                                    " FROM rf_items i JOIN records r ON r.record_id = i.record_id" + where_sql(query) +
                                    " GROUP BY 1, 2 ORDER BY 1, 2");
  bind_where(by_station, query);
  db.run(by_station);
  answer["stations"] = Json::array();
  while (by_station.next()) {
    const std::string fac_sid = by_station.value(0).toString().toStdString();
    const std::string host = by_station.value(1).toString().toStdString();
    Json station{{"name", fac_sid + "@" + host}, {"fac_sid", fac_sid}, {"host", host}};
    station.update(statistics(by_station, 2, low, high));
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
  std::reverse(list.begin(), list.end());
  answer["points"] = std::move(list);
  return answer;
}

}  // namespace line
