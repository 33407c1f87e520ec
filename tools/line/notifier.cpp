/*
 * Turns database notifications into station events for the page's clients. A notification's JSON
 * payload is checked and reduced to a station key in a set; a short timer then reads the state of
 * the gathered stations in one go and publishes one event for each state returned. A second timer
 * probes the connection and replaces it when the probe fails.
 */
#include "notifier.h"

#include <QSqlDriver>

#include <nlohmann/json.hpp>

#include <cstdio>

#include "common/json_depth.h"
#include "line/line_time.h"
#include "line/stations.h"

namespace linetool {

namespace {

const QString kChannel = "kav_line";

}  // namespace

Notifier::Notifier(const results::ResultsUrl& url, line::EventHub& hub) : url_(url), hub_(hub) {
  flush_timer_.setSingleShot(true);
  // a line's changes gathered for 25 ms: one query for the stations that
  // changed, far inside the second a change may take to the page
  flush_timer_.setInterval(25);
  connect(&flush_timer_, &QTimer::timeout, this, &Notifier::flush);
  // a connection the server lost announces nothing: found by a probe, then
  // opened again
  check_timer_.setInterval(5000);
  connect(&check_timer_, &QTimer::timeout, this, &Notifier::check_connection);
  check_timer_.start();
  listen();
}

void Notifier::listen() {
  db_ = std::make_unique<line::LineDb>(url_);
  QSqlDriver* driver = db_->database().driver();
  if (!driver->subscribeToNotification(kChannel)) {
    throw line::LineError("results database " + url_.text + ": cannot listen on " + kChannel.toStdString());
  }
  connect(driver, qOverload<const QString&, QSqlDriver::NotificationSource, const QVariant&>(&QSqlDriver::notification),
          this, [this](const QString& name, QSqlDriver::NotificationSource, const QVariant& payload) {
            notified(name, payload);
          });
}

void Notifier::notified(const QString& name, const QVariant& payload) {
  if (name != kChannel) return;
  const std::string text = payload.toString().toStdString();
  if (common::json_too_deep_line(text) != 0) return;
  // With exceptions off, bad JSON gives a discarded value, which is not an object. That test has
  // to come first, because value() throws on anything else.
  const auto change = nlohmann::json::parse(text, nullptr, false);
  if (!change.is_object() || !change.value("fac_sid", nlohmann::json()).is_string() ||
      !change.value("host", nlohmann::json()).is_string()) {
    return;
  }
  changed_.insert({change["fac_sid"].get<std::string>(), change["host"].get<std::string>()});
  // A running timer is not started again, so a steady stream of changes cannot put off the flush.
  if (!flush_timer_.isActive()) flush_timer_.start();
}

void Notifier::flush() {
  const auto changed = std::move(changed_);
  changed_.clear();
  if (!db_) return;
  try {
    // dump() without an indent gives a single line, as a data: field needs; the blank line ends
    // the event.
    for (const auto& station : line::station_states_json(*db_, changed, line::now_ms())) {
      hub_.publish("event: station\ndata: " + station.dump() + "\n\n");
    }
  } catch (const line::LineError& error) {
    std::fprintf(stderr, "kav-line: %s\n", error.what());
  }
}

void Notifier::check_connection() {
  try {
    if (!db_) throw line::LineError("not connected");
    QSqlQuery probe = db_->prepare("SELECT 1");
    db_->run(probe);
  } catch (const line::LineError&) {
    try {
      // If opening fails here, db_ stays null, and the next check throws at once and tries again.
      db_.reset();
      listen();
      std::fprintf(stderr, "kav-line: listening again on %s\n", url_.text.c_str());
    } catch (const line::LineError& error) {
      std::fprintf(stderr, "kav-line: %s\n", error.what());
    }
  }
}

}  // namespace linetool
