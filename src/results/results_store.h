#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <map>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "results/record_reader.h"
#include "results/results_url.h"

namespace results {

// One connection to the results database, with its schema brought up to
// date. The connection belongs to the thread that made the store: use it
// there only.
class ResultsStore {
 public:
  // Connects (a SQLite file's directory is made, the file given a rollback
  // journal) and creates or upgrades the schema; StoreError when the
  // database cannot be reached or is newer than this station knows.
  explicit ResultsStore(const ResultsUrl& url);
  ~ResultsStore();
  ResultsStore(const ResultsStore&) = delete;
  ResultsStore& operator=(const ResultsStore&) = delete;

  const ResultsUrl& url() const { return url_; }
  int schema_version();

  // Stores the records in one transaction; a record id already stored is
  // replaced, with its RF figures. StoreError (nothing stored) on failure.
  void store(const std::vector<RecordRow>& rows);

  // Those of the ids that are stored.
  std::unordered_set<std::string> stored_ids(const std::vector<std::string>& ids);
  // The stored record JSON of those of the ids that are stored.
  std::unordered_map<std::string, std::string> stored_json(const std::vector<std::string>& ids);
  // Those of the record file names whose records are stored.
  std::unordered_set<std::string> stored_files(const std::vector<std::string>& names);
  // Notes the file names of stored records that were stored without one
  // (by an older station); the rows' other columns stay.
  void name_files(const std::vector<RecordRow>& rows);

  // Prepares (and runs, when exec) a statement; StoreError naming the
  // database and what failed.
  QSqlQuery query(const QString& sql);
  void run(QSqlQuery& query);
  // Runs a statement that cannot be prepared (VACUUM, PRAGMA).
  void exec(const QString& sql);

 private:
  void open();
  void upgrade_schema();
  // The statement prepared once and kept for the next batches.
  QSqlQuery& prepared(const QString& sql);
  [[noreturn]] void fail(const std::string& what, const QString& why) const;
  // Column 0 of `select` with its last column, of the rows whose `column`
  // is one of `keys`.
  std::unordered_map<std::string, std::string> lookup(const QString& select, const QString& column,
                                                      const std::vector<std::string>& keys);
  void upsert_records(const std::vector<const RecordRow*>& rows);
  void replace_rf_items(const std::vector<const RecordRow*>& rows);

  ResultsUrl url_;
  QString name_;  // the connection's name, unique in the process
  std::size_t records_per_statement_;
  std::size_t rf_items_per_statement_;
  QSqlDatabase db_;
  std::map<QString, QSqlQuery> prepared_;  // before db_ goes
};

}  // namespace results
