#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <stdexcept>

#include "results/results_url.h"

namespace line {

// The line's database failed or does not fit; the message names it and why.
class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The oldest schema that has the stations' live state.
inline constexpr int kLineSchemaVersion = 4;

// One read-only connection to the line's PostgreSQL database: the server
// itself refuses any write on it, and any statement past a few seconds. It
// belongs to the thread that opened it.
class LineDb {
 public:
  // Connects and checks the schema; LineError when it cannot, or when the
  // URL is not a PostgreSQL one (the live state is announced there only).
  explicit LineDb(const results::ResultsUrl& url);
  ~LineDb();
  LineDb(const LineDb&) = delete;
  LineDb& operator=(const LineDb&) = delete;

  // Prepares a statement; LineError when it cannot.
  QSqlQuery prepare(const QString& sql);
  // Runs a prepared statement with its bound values; LineError on failure.
  void run(QSqlQuery& query);
  QSqlDatabase& database() { return db_; }

 private:
  [[noreturn]] void fail(const std::string& what, const QString& why) const;

  results::ResultsUrl url_;
  QString name_;  // the connection's name, unique in the process
  QSqlDatabase db_;
};

}  // namespace line
