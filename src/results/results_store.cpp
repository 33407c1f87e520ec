#include "results/results_store.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <unordered_map>

#include "results/schema.h"

namespace results {

namespace {

// Rows per statement. PostgreSQL pays a round trip a statement, and Qt's
// binding of a statement's values takes time that grows faster than their
// number: a hundred records a statement stored fastest (25 to 500 tried).
// SQLite runs statements in-process but takes time quadratic in a
// statement's placeholders to prepare it: one row a statement, prepared once.
constexpr std::size_t kServerRecordsPerStatement = 100;
constexpr std::size_t kServerRfItemsPerStatement = 400;
// Ids a lookup: SQLite takes 32766 bound values in one statement.
constexpr std::size_t kIdsPerLookup = 500;
// Keys a server lookup, bound as one array.
constexpr std::size_t kKeysPerServerLookup = 5000;
// Prepared statements kept: the sizes of full chunks and of a few others.
constexpr std::size_t kMaxPrepared = 16;

constexpr const char* kRecordColumns[] = {
    "record_id",       "station_host",    "slot",      "chip_family", "part_number", "mac",        "serial_number",
    "start_time",      "start_ms",        "end_time",  "duration_s",  "verdict",     "error_code", "error_key",
    "failing_key",     "failing_message", "rf_passes", "record_json", "file_name",   "user_name",  "settings_sha256",
    "testflow_sha256", "fac_sid"};
constexpr std::size_t kRecordColumnCount = std::size(kRecordColumns);
constexpr std::size_t kRfColumnCount = 10;

// Arbitrary numbers that all stations agree on: they serialise their schema
// upgrades and their stores on a shared server.
constexpr long long kSchemaLockKey = 0x4b4156'3139;
constexpr long long kStoreLockKey = 0x4b4156'3239;

QString connection_name() {
  static std::atomic<unsigned long long> next{0};
  return QString("kav_results_%1").arg(++next);
}

QVariant text_value(const std::string& text) {
  return QString::fromStdString(text);
}
QVariant text_value(const std::optional<std::string>& text) {
  return text ? text_value(*text) : QVariant(QVariant::String);
}
QVariant number_value(const std::optional<double>& number) {
  return number ? QVariant(*number) : QVariant(QVariant::Double);
}

// A PostgreSQL array literal of the texts: each quoted, '"' and '\\' escaped.
QString text_array(std::vector<std::string>::const_iterator first, std::vector<std::string>::const_iterator last) {
  std::string array = "{";
  for (auto it = first; it != last; ++it) {
    if (it != first) array += ',';
    array += '"';
    for (char c : *it) {
      if (c == '"' || c == '\\') array += '\\';
      array += c;
    }
    array += '"';
  }
  return QString::fromStdString(array + "}");
}

// "(?,?,?),(?,?,?)": `rows` groups of `columns` placeholders.
QString placeholders(std::size_t rows, std::size_t columns) {
  QString group = "(?";
  for (std::size_t i = 1; i < columns; ++i) group += ",?";
  group += ")";
  QString all;
  all.reserve(static_cast<int>(rows * (group.size() + 1)));
  for (std::size_t i = 0; i < rows; ++i) {
    if (i > 0) all += ',';
    all += group;
  }
  return all;
}

QString upsert_sql(std::size_t rows) {
  QString sql = "INSERT INTO records (";
  QString updates;
  for (std::size_t i = 0; i < kRecordColumnCount; ++i) {
    sql += (i ? "," : "") + QString(kRecordColumns[i]);
    if (i > 0) updates += (i > 1 ? "," : "") + QString("%1=excluded.%1").arg(kRecordColumns[i]);
  }
  return sql + ") VALUES " + placeholders(rows, kRecordColumnCount) + " ON CONFLICT (record_id) DO UPDATE SET " +
         updates;
}

// The last of each record id: a statement may not change a row twice.
std::vector<const RecordRow*> last_of_each_id(const std::vector<RecordRow>& rows) {
  std::unordered_map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < rows.size(); ++i) last[rows[i].record_id] = i;
  std::vector<const RecordRow*> unique;
  unique.reserve(last.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (last[rows[i].record_id] == i) unique.push_back(&rows[i]);
  }
  return unique;
}

}  // namespace

ResultsStore::ResultsStore(const ResultsUrl& url)
    : url_(url),
      name_(connection_name()),
      records_per_statement_(url.kind == ResultsUrl::Kind::sqlite ? 1 : kServerRecordsPerStatement),
      rf_items_per_statement_(url.kind == ResultsUrl::Kind::sqlite ? 1 : kServerRfItemsPerStatement) {
  try {
    open();
    upgrade_schema();
  } catch (...) {
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
    throw;
  }
}

ResultsStore::~ResultsStore() {
  prepared_.clear();
  db_.close();
  db_ = QSqlDatabase();  // removeDatabase wants no copy of the connection left
  QSqlDatabase::removeDatabase(name_);
}

void ResultsStore::open() {
  if (url_.kind == ResultsUrl::Kind::sqlite) {
    db_ = QSqlDatabase::addDatabase("QSQLITE", name_);
    const std::filesystem::path parent = std::filesystem::path(url_.path).parent_path();
    std::error_code error;
    if (!parent.empty()) std::filesystem::create_directories(parent, error);
    if (error)
      throw StoreError("results database " + url_.text + ": cannot make " + parent.string() + ": " + error.message());
    db_.setDatabaseName(QString::fromStdString(url_.path));
    // a lock held elsewhere fails a store within this, and the writer retries
    db_.setConnectOptions("QSQLITE_BUSY_TIMEOUT=2000");
  } else {
    db_ = QSqlDatabase::addDatabase("QPSQL", name_);
    db_.setHostName(QString::fromStdString(url_.host));
    db_.setPort(url_.port);
    db_.setDatabaseName(QString::fromStdString(url_.database));
    if (!url_.user.empty()) db_.setUserName(QString::fromStdString(url_.user));
    // a server that is down must not hold the writer for minutes
    db_.setConnectOptions("connect_timeout=5");
  }
  if (!db_.isValid()) fail("no Qt SQL driver for it", db_.lastError().text());
  if (!db_.open()) fail("cannot connect", db_.lastError().text());
  if (url_.kind == ResultsUrl::Kind::sqlite) {
    // A rollback journal, not WAL: WAL maps the -shm file into memory, and a
    // -shm that cannot be written or grow (immutable, a full disk) ends the
    // process with SIGBUS; and a WAL grows until a checkpoint gets its turn,
    // where the journal is gone after each commit. Readers and the writer
    // still share the file, each waiting out the other's short lock.
    // Exclusive locking until then keeps SQLite off the -shm of a file an
    // older station left in WAL mode (it then keeps the WAL index in memory).
    exec("PRAGMA locking_mode=EXCLUSIVE");
    QSqlQuery mode(db_);
    if (!mode.exec("PRAGMA journal_mode=DELETE") || !mode.next())
      fail("cannot set its journal mode", mode.lastError().text());
    if (mode.value(0).toString() != "delete")
      fail("cannot leave journal mode " + mode.value(0).toString().toStdString(), "another connection uses it");
    mode.finish();
    exec("PRAGMA locking_mode=NORMAL");  // the lock goes with the next transaction's end
  } else {
    exec("SET client_min_messages TO WARNING");
  }
}

void ResultsStore::upgrade_schema() {
  if (!db_.transaction()) fail("cannot begin a transaction", db_.lastError().text());
  try {
    if (url_.kind == ResultsUrl::Kind::postgresql)
      exec(QString("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLockKey));
    exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    const int version = schema_version();
    if (version > current_schema_version()) {
      throw StoreError("results database " + url_.text + ": its schema version " + std::to_string(version) +
                       " is newer than this station knows (" + std::to_string(current_schema_version()) + ")");
    }
    for (const SchemaStep& step : schema_steps()) {
      if (step.version <= version) continue;
      const auto& own = url_.kind == ResultsUrl::Kind::sqlite ? step.sqlite : step.postgresql;
      for (const auto* statements : {&step.statements, &own}) {
        for (const std::string& statement : *statements) exec(QString::fromStdString(statement));
      }
      exec("DELETE FROM schema_version");
      exec(QString("INSERT INTO schema_version (version) VALUES (%1)").arg(step.version));
    }
    if (!db_.commit()) fail("cannot commit the schema", db_.lastError().text());
  } catch (...) {
    db_.rollback();
    throw;
  }
}

int ResultsStore::schema_version() {
  QSqlQuery found = query("SELECT MAX(version) FROM schema_version");
  run(found);
  return found.next() && !found.value(0).isNull() ? found.value(0).toInt() : 0;
}

void ResultsStore::store(const std::vector<RecordRow>& rows) {
  if (rows.empty()) return;
  const std::vector<const RecordRow*> unique = last_of_each_id(rows);
  if (!db_.transaction()) fail("cannot begin a transaction", db_.lastError().text());
  try {
    // every station's records change the same day counts: two stores at once
    // would wait on each other's rows, a deadlock the server ends by failing one
    if (url_.kind == ResultsUrl::Kind::postgresql) exec(QString("SELECT pg_advisory_xact_lock(%1)").arg(kStoreLockKey));
    for (std::size_t first = 0; first < unique.size(); first += records_per_statement_) {
      const auto last = std::min(unique.size(), first + records_per_statement_);
      const std::vector<const RecordRow*> chunk(unique.begin() + first, unique.begin() + last);
      upsert_records(chunk);
      replace_rf_items(chunk);
    }
    if (!db_.commit()) fail("cannot commit", db_.lastError().text());
  } catch (...) {
    db_.rollback();
    throw;
  }
}

void ResultsStore::upsert_records(const std::vector<const RecordRow*>& rows) {
  QSqlQuery& upsert = prepared(upsert_sql(rows.size()));
  int at = 0;
  for (const RecordRow* row : rows) {
    upsert.bindValue(at++, text_value(row->record_id));
    upsert.bindValue(at++, text_value(row->station_host));
    upsert.bindValue(at++, row->slot);
    upsert.bindValue(at++, text_value(row->chip_family));
    upsert.bindValue(at++, text_value(row->part_number));
    upsert.bindValue(at++, text_value(row->mac));
    upsert.bindValue(at++, text_value(row->serial_number));
    upsert.bindValue(at++, text_value(row->start_time));
    upsert.bindValue(at++, QVariant::fromValue<qlonglong>(row->start_ms));
    upsert.bindValue(at++, text_value(row->end_time));
    upsert.bindValue(at++, row->duration_s);
    upsert.bindValue(at++, text_value(row->verdict));
    upsert.bindValue(at++, text_value(row->error_code));
    upsert.bindValue(at++, text_value(row->error_key));
    upsert.bindValue(at++, text_value(row->failing_key));
    upsert.bindValue(at++, text_value(row->failing_message));
    upsert.bindValue(at++, row->rf_passes);
    upsert.bindValue(at++, text_value(row->json));
    upsert.bindValue(at++, row->file_name.empty() ? QVariant(QVariant::String) : text_value(row->file_name));
    upsert.bindValue(at++, text_value(row->user));
    upsert.bindValue(at++, text_value(row->settings_sha256));
    upsert.bindValue(at++, text_value(row->testflow_sha256));
    upsert.bindValue(at++, text_value(row->fac_sid));
  }
  run(upsert);
}

void ResultsStore::replace_rf_items(const std::vector<const RecordRow*>& rows) {
  QSqlQuery& remove = prepared("DELETE FROM rf_items WHERE record_id IN " + placeholders(1, rows.size()));
  int at = 0;
  for (const RecordRow* row : rows) remove.bindValue(at++, text_value(row->record_id));
  run(remove);

  struct Item {
    const RecordRow* record;
    std::size_t seq;
  };
  std::vector<Item> items;
  for (const RecordRow* row : rows) {
    for (std::size_t seq = 0; seq < row->rf_items.size(); ++seq) items.push_back({row, seq});
  }
  for (std::size_t first = 0; first < items.size(); first += rf_items_per_statement_) {
    const auto last = std::min(items.size(), first + rf_items_per_statement_);
    QSqlQuery& insert = prepared(
        "INSERT INTO rf_items (record_id, seq, chip_family, start_ms, item, value, low, high, result, pass) VALUES " +
        placeholders(last - first, kRfColumnCount));
    at = 0;
    for (std::size_t i = first; i < last; ++i) {
      const RfItemRow& item = items[i].record->rf_items[items[i].seq];
      insert.bindValue(at++, text_value(items[i].record->record_id));
      insert.bindValue(at++, static_cast<int>(items[i].seq));
      insert.bindValue(at++, text_value(items[i].record->chip_family));
      insert.bindValue(at++, QVariant::fromValue<qlonglong>(items[i].record->start_ms));
      insert.bindValue(at++, text_value(item.item));
      insert.bindValue(at++, number_value(item.value));
      insert.bindValue(at++, number_value(item.low));
      insert.bindValue(at++, number_value(item.high));
      insert.bindValue(at++, text_value(item.result));
      insert.bindValue(at++, item.pass);
    }
    run(insert);
  }
}

std::unordered_map<std::string, std::string> ResultsStore::lookup(const QString& select, const QString& column,
                                                                  const std::vector<std::string>& keys) {
  std::unordered_map<std::string, std::string> found;
  const bool server = url_.kind == ResultsUrl::Kind::postgresql;
  const std::size_t per_lookup = server ? kKeysPerServerLookup : kIdsPerLookup;
  for (std::size_t first = 0; first < keys.size(); first += per_lookup) {
    const auto last = std::min(keys.size(), first + per_lookup);
    // the server takes the keys as one array: Qt's binding of hundreds of
    // values took 80 ms a statement
    const QString in = server ? " = ANY(?::text[])" : " IN " + placeholders(1, last - first);
    QSqlQuery rows = query("SELECT " + select + " FROM records WHERE " + column + in);
    if (server) {
      rows.addBindValue(text_array(keys.begin() + first, keys.begin() + last));
    } else {
      for (std::size_t i = first; i < last; ++i) rows.addBindValue(text_value(keys[i]));
    }
    run(rows);
    while (rows.next()) {
      found.emplace(rows.value(0).toString().toStdString(),
                    rows.value(rows.record().count() - 1).toString().toStdString());
    }
  }
  return found;
}

std::unordered_set<std::string> ResultsStore::stored_ids(const std::vector<std::string>& ids) {
  std::unordered_set<std::string> stored;
  for (auto& [id, ignored] : lookup("record_id", "record_id", ids)) stored.insert(id);
  return stored;
}

std::unordered_map<std::string, std::string> ResultsStore::stored_json(const std::vector<std::string>& ids) {
  return lookup("record_id, record_json", "record_id", ids);
}

std::unordered_set<std::string> ResultsStore::stored_files(const std::vector<std::string>& names) {
  std::unordered_set<std::string> stored;
  for (auto& [name, ignored] : lookup("file_name", "file_name", names)) stored.insert(name);
  return stored;
}

void ResultsStore::name_files(const std::vector<RecordRow>& rows) {
  if (rows.empty()) return;
  if (!db_.transaction()) fail("cannot begin a transaction", db_.lastError().text());
  try {
    // the update's trigger changes the day counts (by nothing): as store() does
    if (url_.kind == ResultsUrl::Kind::postgresql) exec(QString("SELECT pg_advisory_xact_lock(%1)").arg(kStoreLockKey));
    QSqlQuery& name = prepared("UPDATE records SET file_name = ? WHERE record_id = ? AND file_name IS NULL");
    for (const RecordRow& row : rows) {
      name.bindValue(0, text_value(row.file_name));
      name.bindValue(1, text_value(row.record_id));
      run(name);
    }
    if (!db_.commit()) fail("cannot commit", db_.lastError().text());
  } catch (...) {
    db_.rollback();
    throw;
  }
}

QSqlQuery& ResultsStore::prepared(const QString& sql) {
  const auto found = prepared_.find(sql);
  if (found != prepared_.end()) return found->second;
  if (prepared_.size() >= kMaxPrepared) prepared_.clear();
  return prepared_.emplace(sql, query(sql)).first->second;
}

QSqlQuery ResultsStore::query(const QString& sql) {
  QSqlQuery prepared(db_);
  prepared.setForwardOnly(true);
  if (!prepared.prepare(sql)) fail("cannot prepare " + sql.left(60).toStdString(), prepared.lastError().text());
  return prepared;
}

void ResultsStore::run(QSqlQuery& query) {
  if (!query.exec()) fail("cannot run " + query.lastQuery().left(60).toStdString(), query.lastError().text());
}

void ResultsStore::exec(const QString& sql) {
  QSqlQuery plain(db_);
  if (!plain.exec(sql)) fail("cannot run " + sql.left(60).toStdString(), plain.lastError().text());
}

void ResultsStore::fail(const std::string& what, const QString& why) const {
  // one line: libpq's messages run over several
  throw StoreError("results database " + url_.text + ": " + what + ": " + why.simplified().toStdString());
}

}  // namespace results
