#include "results/schema.h"

#include "results/schema_modules_p.h"

namespace results {

namespace {

// The day counts: tested records by family, slot, UTC day, verdict, RF
// passes and failing step (empty for none), kept by triggers on records, so
// that the yield figures of a month read a few thousand rows and stay right
// whatever changes the records.
const std::string kDayCounts =
    "CREATE TABLE yield_days ("
    " day BIGINT NOT NULL,"
    " chip_family TEXT NOT NULL,"
    " slot INTEGER NOT NULL,"
    " verdict TEXT NOT NULL,"
    " rf_passes INTEGER NOT NULL,"
    " step TEXT NOT NULL,"
    " n BIGINT NOT NULL,"
    " PRIMARY KEY (day, chip_family, slot, verdict, rf_passes, step))";

// day_of in SQL: integer division rounds towards zero in both databases
std::string day_sql(const std::string& row) {
  return "CASE WHEN " + row + "start_ms >= 0 THEN " + row + "start_ms / 86400000 ELSE (" + row +
         "start_ms + 1) / 86400000 - 1 END";
}

std::string counted_columns(const std::string& row) {
  return day_sql(row) + ", " + row + "chip_family, " + row + "slot, " + row + "verdict, " + row +
         "rf_passes, COALESCE(" + row + "failing_key, " + row + "error_key, '')";
}

const std::string kKey = "day, chip_family, slot, verdict, rf_passes, step";

// SQLite: a trigger a row (in-process, cheap).
std::string sqlite_add(const std::string& row) {
  return "INSERT INTO yield_days (" + kKey + ", n) VALUES (" + counted_columns(row) + ", 1) ON CONFLICT (" + kKey +
         ") DO UPDATE SET n = n + 1;";
}
std::string sqlite_remove(const std::string& row) {
  return "UPDATE yield_days SET n = n - 1 WHERE (" + kKey + ") = (" + counted_columns(row) + ");";
}

// PostgreSQL: a trigger a statement over its changed rows, one upsert of
// the summed changes (a statement stores hundreds of records).
std::string postgresql_change(const std::string& rows) {
  return "INSERT INTO yield_days (" + kKey + ", n) SELECT " + kKey + ", SUM(n) FROM (" + rows +
         ") AS changed GROUP BY " + kKey + " ON CONFLICT (" + kKey + ") DO UPDATE SET n = yield_days.n + excluded.n;";
}
std::string postgresql_rows(const std::string& table, int n) {
  return "SELECT " + day_sql("") +
         " AS day, chip_family, slot, verdict, rf_passes, COALESCE(failing_key, error_key, '') AS step, " +
         std::to_string(n) + " AS n FROM " + table;
}

}  // namespace

long long day_of(long long start_ms) {
  return start_ms >= 0 ? start_ms / kDayMs : (start_ms + 1) / kDayMs - 1;
}

const std::vector<SchemaStep>& schema_steps() {
  static const std::vector<SchemaStep> steps = {
      {1,
       {
           "CREATE TABLE records ("
           " record_id TEXT PRIMARY KEY,"
           " station_host TEXT NOT NULL,"
           " slot INTEGER NOT NULL,"
           " chip_family TEXT NOT NULL,"
           " part_number TEXT NOT NULL,"
           " mac TEXT,"
           " serial_number TEXT,"
           " start_time TEXT NOT NULL,"
           " start_ms BIGINT NOT NULL,"
           " end_time TEXT NOT NULL,"
           " duration_s DOUBLE PRECISION NOT NULL,"
           " verdict TEXT NOT NULL,"
           " error_code TEXT,"
           " error_key TEXT,"
           " failing_key TEXT,"
           " failing_message TEXT,"
           " rf_passes INTEGER NOT NULL,"
           " record_json TEXT NOT NULL)",
           // the yield figures of a part of a day read this index alone
           "CREATE INDEX records_counted ON records"
           " (start_ms, chip_family, slot, verdict, rf_passes, failing_key, error_key)",
           "CREATE INDEX records_mac ON records (mac)",
           "CREATE INDEX records_serial ON records (serial_number)",
           // the record's family and start repeated: an item's figures of a
           // time range come from this table alone
           "CREATE TABLE rf_items ("
           " record_id TEXT NOT NULL,"
           " seq INTEGER NOT NULL,"
           " chip_family TEXT NOT NULL,"
           " start_ms BIGINT NOT NULL,"
           " item TEXT NOT NULL,"
           " value DOUBLE PRECISION,"
           " low DOUBLE PRECISION,"
           " high DOUBLE PRECISION,"
           " result TEXT NOT NULL,"
           " pass INTEGER NOT NULL,"
           " PRIMARY KEY (record_id, seq))",
           "CREATE INDEX rf_items_item ON rf_items (item, start_ms)",
           kDayCounts,
       },
       {
           "CREATE TRIGGER records_counted_insert AFTER INSERT ON records BEGIN " + sqlite_add("NEW.") + " END",
           "CREATE TRIGGER records_counted_update AFTER UPDATE ON records BEGIN " + sqlite_remove("OLD.") +
               sqlite_add("NEW.") + " END",
           "CREATE TRIGGER records_counted_delete AFTER DELETE ON records BEGIN " + sqlite_remove("OLD.") + " END",
       },
       {
           "CREATE FUNCTION records_counted() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
           " IF TG_OP = 'INSERT' THEN " +
               postgresql_change(postgresql_rows("new_rows", 1)) + " ELSIF TG_OP = 'DELETE' THEN " +
               postgresql_change(postgresql_rows("old_rows", -1)) + " ELSE " +
               postgresql_change(postgresql_rows("new_rows", 1) + " UNION ALL " + postgresql_rows("old_rows", -1)) +
               " END IF; RETURN NULL; END $$",
           "CREATE TRIGGER records_counted_insert AFTER INSERT ON records REFERENCING NEW TABLE AS new_rows"
           " FOR EACH STATEMENT EXECUTE FUNCTION records_counted()",
           "CREATE TRIGGER records_counted_update AFTER UPDATE ON records"
           " REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION "
           "records_counted()",
           "CREATE TRIGGER records_counted_delete AFTER DELETE ON records REFERENCING OLD TABLE AS old_rows"
           " FOR EACH STATEMENT EXECUTE FUNCTION records_counted()",
       }},
      // the names of the stored record files: a start-up's catch-up skips
      // them without reading them
      {2,
       {
           "ALTER TABLE records ADD COLUMN file_name TEXT",
           "CREATE INDEX records_file ON records (file_name)",
       },
       {},
       {}},
      // the audit trail: rows only ever inserted, the database itself
      // refusing any change or removal, whoever asks; and the records' user
      // and digests
      {3,
       {
           "CREATE TABLE audit ("
           " event_id TEXT PRIMARY KEY,"
           " time TEXT NOT NULL,"
           " time_ms BIGINT NOT NULL,"
           " fac_sid TEXT NOT NULL,"
           " host TEXT NOT NULL,"
           " user_name TEXT NOT NULL,"
           " action TEXT NOT NULL,"
           " object TEXT NOT NULL,"
           " sha256_before TEXT,"
           " sha256_after TEXT,"
           " changes TEXT NOT NULL)",
           "CREATE INDEX audit_time ON audit (time_ms)",
           // who ran a test and the digests of what it ran with; null in the
           // rows of records from before
           "ALTER TABLE records ADD COLUMN user_name TEXT",
           "ALTER TABLE records ADD COLUMN settings_sha256 TEXT",
           "ALTER TABLE records ADD COLUMN testflow_sha256 TEXT",
       },
       {
           "CREATE TRIGGER audit_no_update BEFORE UPDATE ON audit BEGIN"
           " SELECT RAISE(ABORT, 'audit rows are never changed'); END",
           "CREATE TRIGGER audit_no_delete BEFORE DELETE ON audit BEGIN"
           " SELECT RAISE(ABORT, 'audit rows are never deleted'); END",
       },
       {
           "CREATE FUNCTION audit_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
           " RAISE EXCEPTION 'audit rows are never changed or deleted (%)', TG_OP; END $$",
           "CREATE TRIGGER audit_no_change BEFORE UPDATE OR DELETE ON audit"
           " FOR EACH ROW EXECUTE FUNCTION audit_refuse()",
           "CREATE TRIGGER audit_no_truncate BEFORE TRUNCATE ON audit"
           " FOR EACH STATEMENT EXECUTE FUNCTION audit_refuse()",
       }},
      // the line's live view: each station's state and its slots', kept
      // by the stations themselves, every change announced on the channel
      // kav_line (PostgreSQL only) with the table, station and host; and
      // the records' station id, the line naming a station by it and its host
      {4,
       {
           "ALTER TABLE records ADD COLUMN fac_sid TEXT",
           "CREATE TABLE station_state ("
           " fac_sid TEXT NOT NULL,"
           " host TEXT NOT NULL,"
           " tool_version TEXT NOT NULL,"
           " part_number TEXT NOT NULL,"
           " chip_family TEXT NOT NULL,"
           " started_ms BIGINT NOT NULL,"
           " heartbeat_ms BIGINT NOT NULL,"
           " faults TEXT NOT NULL,"
           " PRIMARY KEY (fac_sid, host))",
           "CREATE TABLE slot_state ("
           " fac_sid TEXT NOT NULL,"
           " host TEXT NOT NULL,"
           " slot INTEGER NOT NULL,"
           " state TEXT NOT NULL,"
           " mac TEXT,"
           " serial_number TEXT,"
           " step TEXT,"
           " since_ms BIGINT NOT NULL,"
           " PRIMARY KEY (fac_sid, host, slot))",
       },
       {},
       {
           "CREATE FUNCTION line_notify() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
           " PERFORM pg_notify('kav_line', json_build_object('table', TG_TABLE_NAME,"
           " 'fac_sid', NEW.fac_sid, 'host', NEW.host)::text); RETURN NULL; END $$",
           "CREATE TRIGGER station_state_notify AFTER INSERT OR UPDATE ON station_state"
           " FOR EACH ROW EXECUTE FUNCTION line_notify()",
           "CREATE TRIGGER slot_state_notify AFTER INSERT OR UPDATE ON slot_state"
           " FOR EACH ROW EXECUTE FUNCTION line_notify()",
       }},
      module_counts_step(5),
  };
  return steps;
}

int current_schema_version() {
  return schema_steps().back().version;
}

}  // namespace results
