/*
 * Formats clock times and durations the way records carry them.
 */
#include "results/record_time.h"

#include <QDateTime>

#include <cmath>
#include <cstdlib>

#include "common/text_util.h"

namespace results {

std::string iso_time(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
  // the offset always as hours and minutes: Qt's ISO form writes "Z" for UTC
  const int offset = local.offsetFromUtc();
  // Taken from the absolute offset, with the sign written apart: -12600 s gives 210 minutes and so
  // "-03:30".
  const int minutes = std::abs(offset) / 60;
  return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() + (offset < 0 ? "-" : "+") +
         common::format_text("%02d:%02d", minutes / 60, minutes % 60);
}

double rounded_seconds(std::chrono::steady_clock::duration elapsed) {
  // 1.23456 s becomes 1234.56, rounds to 1235 and gives 1.235.
  return std::round(std::chrono::duration<double>(elapsed).count() * 1000.0) / 1000.0;
}

}  // namespace results
