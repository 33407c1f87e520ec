#pragma once

#include <QSqlQuery>
#include <QString>

#include "results/yield.h"

namespace results {

// " AND ..." for the filter over a table with start_ms and chip_family, its
// values bound in order by bind_filter.
QString filter_sql(const YieldFilter& filter);
void bind_filter(QSqlQuery& query, const YieldFilter& filter);

}  // namespace results
