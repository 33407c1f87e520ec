/*
 * Opens one named Qt connection to the line's PostgreSQL database and turns Qt's SQL errors into
 * LineError messages that name that database. The constructor connects and checks the schema, so a
 * LineDb that exists has passed both. Callers then take a query from prepare, bind its values,
 * hand it to run and read the rows.
 */
#include "line/line_db.h"

#include <QSqlError>
#include <QVariant>

#include <atomic>

namespace line {

namespace {

// Qt lists connections by name for the whole process, and adding a name again replaces the earlier
// connection, so each LineDb takes a fresh number.
std::atomic<int> connection_count{0};

}  // namespace

LineDb::LineDb(const results::ResultsUrl& url)
    : url_(url), name_(QString("kav_line_%1").arg(connection_count.fetch_add(1))) {
  if (url_.kind != results::ResultsUrl::Kind::postgresql) {
    throw LineError("results database " + url_.text + ": the line view needs a PostgreSQL database");
  }
  db_ = QSqlDatabase::addDatabase("QPSQL", name_);
  db_.setHostName(QString::fromStdString(url_.host));
  db_.setPort(url_.port);
  db_.setDatabaseName(QString::fromStdString(url_.database));
  if (!url_.user.empty()) db_.setUserName(QString::fromStdString(url_.user));
  // read-only by the server's own rule, no request may hold it long, and a
  // day's modules are sorted in memory rather than on disk
  db_.setConnectOptions(
      "connect_timeout=5;options='-c default_transaction_read_only=on -c statement_timeout=5000 -c work_mem=32MB'");
  try {
    if (!db_.isValid()) fail("no Qt SQL driver for it", db_.lastError().text());
    if (!db_.open()) fail("cannot connect", db_.lastError().text());
    QSqlQuery version = prepare("SELECT MAX(version) FROM schema_version");
    run(version);
    // MAX over an empty table is NULL, which reads as 0 and so fails the check below.
    const int found = version.next() ? version.value(0).toInt() : 0;
    if (found < kLineSchemaVersion) {
      throw LineError("results database " + url_.text + ": its schema version " + std::to_string(found) +
                      " has no live state of the stations (start a station of this version on it first)");
    }
  } catch (...) {
    // The destructor does not run when the constructor throws, so its steps are repeated here. db_
    // is reset first because removeDatabase expects that no handle still uses the name.
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
    throw;
  }
}

LineDb::~LineDb() {
  db_.close();
  db_ = QSqlDatabase();
  QSqlDatabase::removeDatabase(name_);
}

QSqlQuery LineDb::prepare(const QString& sql) {
  QSqlQuery query(db_);
  // Must be set before exec; rows can then be read only once and in order.
  query.setForwardOnly(true);
  if (!query.prepare(sql)) fail("cannot prepare a query", query.lastError().text());
  return query;
}

void LineDb::run(QSqlQuery& query) {
  if (!query.exec()) fail("a query failed", query.lastError().text());
}

void LineDb::fail(const std::string& what, const QString& why) const {
  throw LineError("results database " + url_.text + ": " + what + ": " + why.toStdString());
}

}  // namespace line
