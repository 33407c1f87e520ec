/*
 * Counts modules and refused tests for a yield filter. The first query sums up yield_modules,
 * where each row stands for one module with its first and last verdict; the second counts refusals
 * by step straight from records, since they belong to no module. Values are bound by position, so
 * they must follow the order of the marks in each text.
 */
#include "results/module_yield.h"

#include <QSqlQuery>
#include <QVariant>

#include <map>

#include "results/attempts.h"
#include "results/results_store.h"
#include "results/yield_filter_p.h"

namespace results {

namespace {

// The refusal keys of "NOT IN (?, ?)" or "IN (?, ?)", then the filter's.
void bind(QSqlQuery& query, const YieldFilter& filter) {
  // The IN list comes before the filter's conditions in the statement, so its keys are bound
  // first.
  for (const char* key : kRefusalKeys) query.addBindValue(QString(key));
  bind_filter(query, filter);
}

}  // namespace

double ModuleFigures::first_pass_yield() const {
  // 45 first passes of 50 modules give 0.9; the test avoids dividing by zero.
  return modules > 0 ? static_cast<double>(first_pass) / static_cast<double>(modules) : 0.0;
}

double ModuleFigures::final_yield() const {
  return modules > 0 ? static_cast<double>(final_pass) / static_cast<double>(modules) : 0.0;
}

ModuleFigures query_module_yield(ResultsStore& store, const YieldFilter& filter) {
  // the modules' rows, kept by triggers: a module counts where its first test is
  QSqlQuery modules = store.query(
      "SELECT COUNT(*),"
      " SUM(CASE WHEN first_verdict = 'PASS' THEN 1 ELSE 0 END),"
      " SUM(CASE WHEN last_verdict = 'PASS' THEN 1 ELSE 0 END),"
      " SUM(CASE WHEN tests > 1 THEN 1 ELSE 0 END) FROM yield_modules WHERE 1 = 1" +
      QString(filter.since_ms ? " AND first_ms >= ?" : "") +
      QString(filter.family.empty() ? "" : " AND chip_family = ?"));
  // The marks exist only for the parts of the filter that are set, the start time before the
  // family.
  bind_filter(modules, filter);
  store.run(modules);
  ModuleFigures figures;
  if (modules.next()) {
    figures.modules = modules.value(0).toLongLong();
    // SUM over no rows is NULL, which is read as 0 here.
    figures.first_pass = modules.value(1).toLongLong();
    figures.final_pass = modules.value(2).toLongLong();
    figures.retested = modules.value(3).toLongLong();
  }
  QSqlQuery refused = store.query("SELECT failing_key, COUNT(*) FROM records WHERE failing_key IN (?, ?)" +
                                  filter_sql(filter) + " GROUP BY failing_key");
  bind(refused, filter);
  store.run(refused);
  std::map<std::string, long long> per_step;
  while (refused.next()) per_step[refused.value(0).toString().toStdString()] = refused.value(1).toLongLong();
  figures.refused = pareto_of(per_step);
  return figures;
}

}  // namespace results
