/*
 * Answers the yield and the Pareto request from one shared count of tests, which joins stored day
 * counts with the records of the first, partial day. Yield turns the counts into an entry for each
 * family with its slots, and for short ranges fills in module and hour figures from the records.
 * Pareto ranks the failing steps of each family. Both end in the same envelope, with families
 * sorted by name.
 */
#include "line/yield_query.h"

#include <QSqlQuery>
#include <QVariant>

#include <map>
#include <optional>

#include "line/line_db.h"
#include "line/line_time.h"
#include "line/module_sql.h"
#include "results/schema.h"
#include "results/yield_math.h"

namespace line {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kHourMs = 3600000;

QVariant number(std::int64_t value) {
  return QVariant::fromValue<qlonglong>(value);
}

QString family_sql(const Query& query) {
  return query.family.empty() ? QString() : QString(" AND chip_family = ?");
}

void bind_family(QSqlQuery& sql, const Query& query) {
  if (!query.family.empty()) sql.addBindValue(QString::fromStdString(query.family));
}

// The tests since `since` counted by family, slot, verdict, RF passes and
// step: whole UTC days from the day counts, the records themselves only
// before the first whole day, so a month reads a few thousand rows.
void counted_tests(LineDb& db, const Query& query, results::SlotCounts& per_slot,
                   std::map<std::string, std::map<std::string, long long>>& per_step) {
  // The first UTC day that lies wholly in the range. If `since` is the very start of day 19000,
  // this is 19000 and the record range below is empty. An hour later it is 19001, and the rest of
  // day 19000 comes from the records. The two halves meet at that day's start, so no test is
  // counted twice.
  const long long first_day = results::day_of(query.since_ms - 1) + 1;
  QSqlQuery counted = db.prepare(
      "SELECT chip_family, slot, verdict, rf_passes, step, SUM(n) FROM ("
      " SELECT chip_family, slot, verdict, rf_passes, step, n FROM yield_days WHERE n <> 0 AND day >= ?" +
      family_sql(query) +
      " UNION ALL SELECT chip_family, slot, verdict, rf_passes, COALESCE(failing_key, error_key, ''), 1"
      " FROM records WHERE start_ms >= ? AND start_ms < ?" +
      family_sql(query) + ") AS counted GROUP BY chip_family, slot, verdict, rf_passes, step");
  // Values go in by position: the day, the family, the two record bounds, and the family again,
  // because each half of the UNION has its own family condition.
  counted.addBindValue(number(first_day));
  bind_family(counted, query);
  counted.addBindValue(number(query.since_ms));
  counted.addBindValue(number(first_day * results::kDayMs));
  bind_family(counted, query);
  db.run(counted);
  while (counted.next()) {
    const std::string family = counted.value(0).toString().toStdString();
    const std::string step = counted.value(4).toString().toStdString();
    // Indexing per_step creates the family's entry even if no step is added, so the Pareto answer
    // also lists a family without failures. An empty step text means the test has none.
    results::add_tests(per_slot, per_step[family], family, counted.value(1).toInt(),
                       counted.value(2).toString().toStdString(), counted.value(3).toInt(),
                       step.empty() ? std::nullopt : std::optional(step), counted.value(5).toLongLong());
  }
}

Json ratio(long long part, long long whole) {
  // Nothing to divide by gives null, which keeps "no tests" apart from a yield of 0.
  return whole > 0 ? Json(static_cast<double>(part) / static_cast<double>(whole)) : Json();
}

Json counts_json(const results::Counts& counts) {
  return Json{{"tested", counts.tested},
              {"passed", counts.passed},
              {"yield", ratio(counts.passed, counts.tested)},
              {"first_pass", counts.first_pass},
              {"first_pass_yield", ratio(counts.first_pass, counts.tested)}};
}

// Each family's modules and those whose first test in the range passed
// (a module: its serial number, else its MAC, else the record alone).
void add_modules(LineDb& db, const Query& query, std::map<std::string, Json>& families) {
  // One row per module, its earliest test in the range, is counted under that test's family. A
  // module that fails and later passes therefore adds 1 to the modules and 0 to the first passes.
  QSqlQuery first = db.prepare(
      "SELECT chip_family, COUNT(*), SUM(CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END) FROM ("
      " SELECT DISTINCT ON (" +
      QString(kModuleSql) +
      ") chip_family, verdict FROM records"
      " WHERE start_ms >= ?" +
      family_sql(query) + " ORDER BY " + QString(kModuleSql) + ", start_ms, record_id) AS firsts GROUP BY 1");
  first.addBindValue(number(query.since_ms));
  bind_family(first, query);
  db.run(first);
  while (first.next()) {
    const auto found = families.find(first.value(0).toString().toStdString());
    // Only families that already have an entry are filled in; a new one would lack the other
    // figures.
    if (found == families.end()) continue;
    const long long modules = first.value(1).toLongLong(), passed = first.value(2).toLongLong();
    found->second["modules"] = modules;
    found->second["modules_first_passed"] = passed;
    found->second["module_first_pass_yield"] = ratio(passed, modules);
  }
}

// Each family's tests by hour from `since`, every hour up to now present.
void add_hours(LineDb& db, const Query& query, std::map<std::string, Json>& families) {
  // Hours run from `since`, not from the clock's full hours, and the last may be partial. From
  // midnight to 09:30 is 34200000 ms, so 9 + 1 = 10 buckets. The longest detailed range, 48 hours,
  // gives 49.
  const std::int64_t hours = (query.now_ms - query.since_ms) / kHourMs + 1;
  for (auto& [family, figures] : families) {
    figures["hours"] = Json::array();
    for (std::int64_t hour = 0; hour < hours; ++hour) {
      const std::int64_t start = query.since_ms + hour * kHourMs;
      figures["hours"].push_back(Json{{"hour", iso_time(start)}, {"hour_ms", start}, {"tested", 0}, {"passed", 0}});
    }
  }
  QSqlQuery by_hour = db.prepare(
      "SELECT chip_family, (start_ms - ?) / 3600000, COUNT(*), SUM(CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END)"
      " FROM records WHERE start_ms >= ?" +
      family_sql(query) + " GROUP BY 1, 2");
  // Bound twice: first as the origin the hours are counted from, then as the lower bound of the
  // range.
  by_hour.addBindValue(number(query.since_ms));
  by_hour.addBindValue(number(query.since_ms));
  bind_family(by_hour, query);
  db.run(by_hour);
  while (by_hour.next()) {
    const auto found = families.find(by_hour.value(0).toString().toStdString());
    const std::int64_t hour = by_hour.value(1).toLongLong();
    // The query has no upper bound, so a record that starts after now_ms can fall past the last
    // bucket and is dropped here.
    if (found == families.end() || hour < 0 || hour >= hours) continue;
    Json& bucket = found->second["hours"][static_cast<std::size_t>(hour)];
    bucket["tested"] = by_hour.value(2).toLongLong();
    bucket["passed"] = by_hour.value(3).toLongLong();
  }
}

Json answer(const Query& query, std::map<std::string, Json>& families) {
  Json list = Json::array();
  // Moves the entries out, so the caller's map must not be read afterwards.
  for (auto& [family, figures] : families) list.push_back(std::move(figures));
  return Json{{"since", iso_time(query.since_ms)}, {"now", iso_time(query.now_ms)}, {"families", std::move(list)}};
}

}  // namespace

Json yield_json(LineDb& db, const Query& query) {
  results::SlotCounts per_slot;
  std::map<std::string, std::map<std::string, long long>> per_step;
  counted_tests(db, query, per_slot, per_step);
  std::map<std::string, Json> families;
  for (const results::GroupFigures& group : results::group_figures(per_slot)) {
    // A group without a slot is the family's total. Storing it replaces the whole entry, so it has
    // to come before that family's slots or they would be lost.
    if (!group.slot) {
      Json figures = Json{{"family", group.family}};
      figures.update(counts_json(group.counts));
      const bool detail = query.now_ms - query.since_ms <= kDetailRangeMs;
      // 0 where add_modules will fill in the count, null where the range is too long for it to
      // run. The range test must stay the same as the one after the loop.
      figures["modules"] = detail ? Json(0) : Json();
      figures["modules_first_passed"] = detail ? Json(0) : Json();
      figures["module_first_pass_yield"] = nullptr;
      figures["slots"] = Json::array();
      figures["hours"] = nullptr;
      families[group.family] = std::move(figures);
    } else {
      Json slot = Json{{"slot", *group.slot}};
      slot.update(counts_json(group.counts));
      families[group.family]["slots"].push_back(std::move(slot));
    }
  }
  if (query.now_ms - query.since_ms <= kDetailRangeMs) {
    add_modules(db, query, families);
    add_hours(db, query, families);
  }
  return answer(query, families);
}

Json pareto_json(LineDb& db, const Query& query) {
  results::SlotCounts per_slot;
  std::map<std::string, std::map<std::string, long long>> per_step;
  counted_tests(db, query, per_slot, per_step);
  std::map<std::string, Json> families;
  for (const auto& [family, steps] : per_step) {
    // Summed before the ranking, since each share needs the total. For counts 6, 3 and 1 the total
    // is 10, the shares are 0.6, 0.3 and 0.1, and the cumulative values 0.6, 0.9 and 1.
    long long failed = 0;
    for (const auto& [key, count] : steps) failed += count;
    Json list = Json::array();
    long long running = 0;
    for (const results::StepCount& step : results::pareto_of(steps)) {
      running += step.count;
      list.push_back(Json{{"key", step.key},
                          {"count", step.count},
                          {"share", ratio(step.count, failed)},
                          {"cumulative", ratio(running, failed)}});
    }
    families[family] = Json{{"family", family}, {"failed", failed}, {"steps", std::move(list)}};
  }
  return answer(query, families);
}

}  // namespace line
