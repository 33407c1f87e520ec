/*
 * Works out yield and RF figures from two sources, the database and a list of JSON records, and
 * passes both through the same counting and figure functions so that the results agree. The filter
 * exists once as SQL conditions with bound values and once as a test on a row, and the two must
 * select alike. RF figures are read in start order from either source, because the last limits
 * seen are the ones given.
 */
#include "results/yield.h"

#include <QDate>
#include <QDateTime>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <tuple>

#include "results/record_reader.h"
#include "results/results_store.h"
#include "results/schema.h"
#include "results/yield_filter_p.h"

namespace results {

// Each part begins with AND, so the caller's SQL needs a WHERE condition before it. A since_ms of
// 0 is still a filter, as the test is for presence.
QString filter_sql(const YieldFilter& filter) {
  QString sql;
  if (filter.since_ms) sql += " AND start_ms >= ?";
  if (!filter.family.empty()) sql += " AND chip_family = ?";
  return sql;
}

// Values are bound by position, so the order here is that of filter_sql, and a caller binds the
// marks standing earlier in its statement first.
void bind_filter(QSqlQuery& query, const YieldFilter& filter) {
  if (filter.since_ms) query.addBindValue(QVariant::fromValue<qlonglong>(*filter.since_ms));
  if (!filter.family.empty()) query.addBindValue(QString::fromStdString(filter.family));
}

namespace {

std::optional<double> optional_number(const QVariant& value) {
  return value.isNull() ? std::nullopt : std::optional<double>(value.toDouble());
}

bool selected(const RecordRow& row, const YieldFilter& filter) {
  return (!filter.since_ms || row.start_ms >= *filter.since_ms) &&
         (filter.family.empty() || row.chip_family == filter.family);
}

// The rows of the records that pass the filter, in start order.
std::vector<RecordRow> selected_rows(const std::vector<nlohmann::ordered_json>& records, const YieldFilter& filter) {
  std::vector<RecordRow> rows;
  for (const auto& record : records) {
    try {
      RecordRow row = record_row(record);
      if (selected(row, filter)) rows.push_back(std::move(row));
    } catch (const std::runtime_error&) {
      // not a record: nothing to count
    }
  }
  // the order of the stored figures: the newest record's limits come last
  std::sort(rows.begin(), rows.end(), [](const RecordRow& a, const RecordRow& b) {
    return std::tie(a.start_ms, a.record_id) < std::tie(b.start_ms, b.record_id);
  });
  return rows;
}

}  // namespace

std::optional<std::int64_t> parse_since(const std::string& text) {
  const QString given = QString::fromStdString(text);
  const QDate date = QDate::fromString(given, Qt::ISODate);
  // A bare date means local midnight. The length test sends a text with a time behind the date on
  // to the next parser, as YYYY-MM-DD is exactly ten characters.
  if (date.isValid() && given.size() == 10) return QDateTime(date, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
  const QDateTime time = QDateTime::fromString(given, Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  return time.toMSecsSinceEpoch();
}

YieldFigures query_yield(ResultsStore& store, const YieldFilter& filter) {
  // whole UTC days from the day counts; the records themselves only for the
  // part of a day before the first whole one
  const QString family = filter.family.empty() ? "" : " AND chip_family = ?";
  QString sql = "SELECT chip_family, slot, verdict, rf_passes, step, SUM(n) FROM (";
  sql += "SELECT chip_family, slot, verdict, rf_passes, step, n FROM yield_days WHERE n <> 0" + family;
  std::optional<long long> first_day;
  if (filter.since_ms) {
    // Taking off a millisecond first lets a start at exactly midnight count as a whole day:
    // 86400000 gives day_of(86399999) + 1 = 1, and the range read from records is empty.
    // 129600000, noon of day 1, gives 2, so records supply 129600000 up to but not including
    // 172800000 and the day counts the rest.
    first_day = day_of(*filter.since_ms - 1) + 1;
    // It has to be UNION ALL, as UNION would fold tests with the same values into one.
    sql +=
        " AND day >= ? UNION ALL SELECT chip_family, slot, verdict, rf_passes,"
        " COALESCE(failing_key, error_key, ''), 1 FROM records WHERE start_ms >= ? AND start_ms < ?" +
        family;
  }
  sql += ") AS counted GROUP BY chip_family, slot, verdict, rf_passes, step";
  QSqlQuery groups = store.query(sql);
  // The binding follows the marks in the text: family, day, start, end, and the family again for
  // the second SELECT.
  if (!filter.family.empty()) groups.addBindValue(QString::fromStdString(filter.family));
  if (first_day) {
    groups.addBindValue(QVariant::fromValue<qlonglong>(*first_day));
    groups.addBindValue(QVariant::fromValue<qlonglong>(*filter.since_ms));
    groups.addBindValue(QVariant::fromValue<qlonglong>(*first_day * kDayMs));
    if (!filter.family.empty()) groups.addBindValue(QString::fromStdString(filter.family));
  }
  store.run(groups);
  SlotCounts per_slot;
  std::map<std::string, long long> per_step;
  while (groups.next()) {
    // An empty step, which COALESCE gives when both keys are NULL, is passed on as no step.
    const std::string step = groups.value(4).toString().toStdString();
    add_tests(per_slot, per_step, groups.value(0).toString().toStdString(), groups.value(1).toInt(),
              groups.value(2).toString().toStdString(), groups.value(3).toInt(),
              step.empty() ? std::nullopt : std::optional(step), groups.value(5).toLongLong());
  }
  return {group_figures(per_slot), pareto_of(per_step)};
}

RfFigures query_rf_item(ResultsStore& store, const std::string& item, const YieldFilter& filter) {
  QSqlQuery found = store.query("SELECT value, low, high FROM rf_items WHERE item = ?" + filter_sql(filter) +
                                " ORDER BY start_ms, record_id, seq");
  found.addBindValue(QString::fromStdString(item));
  bind_filter(found, filter);
  store.run(found);
  std::vector<double> values;
  std::optional<double> low, high;
  while (found.next()) {
    if (const auto value = optional_number(found.value(0))) values.push_back(*value);
    // Each row overwrites the limits, even with nothing, so the newest row decides; one without a
    // value still counts for them.
    low = optional_number(found.value(1));
    high = optional_number(found.value(2));
  }
  return rf_figures(item, std::move(values), low, high);
}

YieldFigures yield_of_records(const std::vector<nlohmann::ordered_json>& records, const YieldFilter& filter) {
  SlotCounts per_slot;
  std::map<std::string, long long> per_step;
  for (const RecordRow& row : selected_rows(records, filter)) {
    // Each record counts as 1 here, where a row from the store carries a sum.
    add_tests(per_slot, per_step, row.chip_family, row.slot, row.verdict, row.rf_passes, failure_key(row), 1);
  }
  return {group_figures(per_slot), pareto_of(per_step)};
}

RfFigures rf_item_of_records(const std::vector<nlohmann::ordered_json>& records, const std::string& item,
                             const YieldFilter& filter) {
  std::vector<double> values;
  std::optional<double> low, high;
  for (const RecordRow& row : selected_rows(records, filter)) {
    for (const RfItemRow& figure : row.rf_items) {
      // A record may hold the item more than once, and then the later entry's limits win; a record
      // without it leaves them as they were.
      if (figure.item != item) continue;
      if (figure.value) values.push_back(*figure.value);
      low = figure.low;
      high = figure.high;
    }
  }
  return rf_figures(item, std::move(values), low, high);
}

}  // namespace results
