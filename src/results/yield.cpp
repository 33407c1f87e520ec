#include "results/yield.h"

#include <QDate>
#include <QDateTime>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <tuple>

#include "results/record_reader.h"
#include "results/results_store.h"

namespace results {

namespace {

// " AND ..." for the filter, its values bound in order by bind_filter.
QString filter_sql(const YieldFilter& filter) {
  QString sql;
  if (filter.since_ms) sql += " AND start_ms >= ?";
  if (!filter.family.empty()) sql += " AND chip_family = ?";
  return sql;
}

void bind_filter(QSqlQuery& query, const YieldFilter& filter) {
  if (filter.since_ms) query.addBindValue(QVariant::fromValue<qlonglong>(*filter.since_ms));
  if (!filter.family.empty()) query.addBindValue(QString::fromStdString(filter.family));
}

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

// The key a failed test is counted under: its failing step, or for a test
// ended by an error, the step the error came from.
const std::optional<std::string>& failure_key(const RecordRow& row) {
  return row.failing_key ? row.failing_key : row.error_key;
}

}  // namespace

std::optional<std::int64_t> parse_since(const std::string& text) {
  const QString given = QString::fromStdString(text);
  const QDate date = QDate::fromString(given, Qt::ISODate);
  if (date.isValid() && given.size() == 10) return QDateTime(date, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
  const QDateTime time = QDateTime::fromString(given, Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  return time.toMSecsSinceEpoch();
}

YieldFigures query_yield(ResultsStore& store, const YieldFilter& filter) {
  YieldFigures figures;
  QSqlQuery counts = store.query(
      // no WHERE on the verdict: the planner would pick the verdict's index
      // and read the table, where records_yield alone answers, grouped
      "SELECT chip_family, slot,"
      " SUM(CASE WHEN verdict IN ('PASS', 'FAIL', 'ERROR') THEN 1 ELSE 0 END),"
      " SUM(CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END),"
      " SUM(CASE WHEN verdict = 'PASS' AND rf_passes <= 1 THEN 1 ELSE 0 END),"
      " SUM(CASE WHEN verdict = 'PASS' AND rf_passes = 2 THEN 1 ELSE 0 END)"
      " FROM records WHERE 1 = 1" +
      filter_sql(filter) + " GROUP BY chip_family, slot");
  bind_filter(counts, filter);
  store.run(counts);
  SlotCounts per_slot;
  while (counts.next()) {
    per_slot[{counts.value(0).toString().toStdString(), counts.value(1).toInt()}] = {
        counts.value(2).toLongLong(), counts.value(3).toLongLong(), counts.value(4).toLongLong(),
        counts.value(5).toLongLong()};
  }
  figures.groups = group_figures(per_slot);

  QSqlQuery failures = store.query(
      "SELECT COALESCE(failing_key, error_key) AS step, COUNT(*) FROM records"
      " WHERE verdict IN ('FAIL', 'ERROR') AND COALESCE(failing_key, error_key) IS NOT NULL" +
      filter_sql(filter) + " GROUP BY step");
  bind_filter(failures, filter);
  store.run(failures);
  std::map<std::string, long long> per_step;
  while (failures.next()) per_step[failures.value(0).toString().toStdString()] = failures.value(1).toLongLong();
  figures.pareto = pareto_of(per_step);
  return figures;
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
    low = optional_number(found.value(1));
    high = optional_number(found.value(2));
  }
  return rf_figures(item, std::move(values), low, high);
}

YieldFigures yield_of_records(const std::vector<nlohmann::ordered_json>& records, const YieldFilter& filter) {
  SlotCounts per_slot;
  std::map<std::string, long long> per_step;
  for (const RecordRow& row : selected_rows(records, filter)) {
    Counts& counts = per_slot[{row.chip_family, row.slot}];
    const bool passed = row.verdict == "PASS";
    ++counts.tested;
    counts.passed += passed;
    counts.first_pass += passed && row.rf_passes <= 1;
    counts.passed_after_retry += passed && row.rf_passes == 2;
    if (!passed && failure_key(row)) ++per_step[*failure_key(row)];
  }
  return {group_figures(per_slot), pareto_of(per_step)};
}

RfFigures rf_item_of_records(const std::vector<nlohmann::ordered_json>& records, const std::string& item,
                             const YieldFilter& filter) {
  std::vector<double> values;
  std::optional<double> low, high;
  for (const RecordRow& row : selected_rows(records, filter)) {
    for (const RfItemRow& figure : row.rf_items) {
      if (figure.item != item) continue;
      if (figure.value) values.push_back(*figure.value);
      low = figure.low;
      high = figure.high;
    }
  }
  return rf_figures(item, std::move(values), low, high);
}

}  // namespace results
