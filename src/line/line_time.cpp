/*
 * Works in epoch milliseconds; midnight is found through the local calendar date, not by dividing,
 * because a day with a clock change is not 24 hours long.
 */
#include "line/line_time.h"

#include <QDateTime>

#include <chrono>

#include "results/record_time.h"

namespace line {

std::int64_t now_ms() {
  return QDateTime::currentMSecsSinceEpoch();
}

std::string iso_time(std::int64_t ms) {
  return results::iso_time(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
}

std::int64_t local_midnight(std::int64_t ms) {
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
  return QDateTime(local.date(), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
}

}  // namespace line
