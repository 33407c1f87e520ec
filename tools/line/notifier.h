#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "line/event_hub.h"
#include "line/line_db.h"
#include "line/stations.h"
#include "results/results_url.h"

namespace linetool {

// Turns the database's announcements of station and slot changes into
// events: listens on the channel kav_line (its own connection, on the thread
// with the event loop), reads the changed stations' state and slots and
// publishes them, several changes of one station within a few milliseconds
// as one event.
class Notifier : public QObject {
 public:
  Notifier(const results::ResultsUrl& url, line::EventHub& hub);

 private:
  void listen();
  void notified(const QString& name, const QVariant& payload);
  void flush();
  void check_connection();

  results::ResultsUrl url_;
  line::EventHub& hub_;
  std::unique_ptr<line::LineDb> db_;
  std::set<line::StationKey> changed_;
  QTimer flush_timer_;
  QTimer check_timer_;
};

}  // namespace linetool
