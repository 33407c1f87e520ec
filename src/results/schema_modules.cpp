/*
 * Builds the SQL of one schema step that creates yield_modules, fills it from the records already
 * stored and adds the triggers that keep it current. Inserted tests are merged into a module's
 * row, as they can only extend it; after an update or delete the row is counted anew from records,
 * since it doesn't hold enough to take a test back out. The first fill and the recounts share
 * module_rows, which reduces tests to one row a module.
 */
#include "results/schema_modules_p.h"

#include "results/attempts.h"

namespace results {

namespace {

// module_rows and the SQLite insert trigger supply their values by position, in this order.
const std::string kColumns =
    "module, chip_family, first_ms, first_id, first_verdict, last_ms, last_id, last_verdict, tests";

// In SQL, NULL NOT IN (...) is NULL and not true, so tests without a failing key need the IS NULL
// part to be let through.
std::string not_refused(const std::string& row) {
  std::string keys;
  for (const char* key : kRefusalKeys) keys += std::string(keys.empty() ? "'" : ", '") + key + "'";
  return "(" + row + "failing_key IS NULL OR " + row + "failing_key NOT IN (" + keys + "))";
}

// Each module's row from the tests of `source` that pass `where`: its
// first and last test by start and record id.
std::string module_rows(const std::string& source, const std::string& where) {
  // n numbers a module's tests from 1 and total is their count, so each CASE gives a value on one
  // row only and MAX picks it out. Of three tests, n = 1 supplies the first and n = 3 = total the
  // last; a lone test supplies both.
  const std::string key = module_key_sql("");
  const auto first = [](const std::string& column) { return "MAX(CASE WHEN n = 1 THEN " + column + " END)"; };
  const auto last = [](const std::string& column) { return "MAX(CASE WHEN n = total THEN " + column + " END)"; };
  return "SELECT module, " + first("chip_family") + ", " + first("start_ms") + ", " + first("record_id") + ", " +
         first("verdict") + ", " + last("start_ms") + ", " + last("record_id") + ", " + last("verdict") +
         ", MAX(total) FROM (SELECT " + key + " AS module, chip_family, start_ms, record_id, verdict," +
         " ROW_NUMBER() OVER (PARTITION BY " + key + " ORDER BY start_ms, record_id) AS n," +
         " COUNT(*) OVER (PARTITION BY " + key + ") AS total FROM " + source + " WHERE " + key + " IS NOT NULL AND " +
         not_refused("") + where + ") AS ranked GROUP BY module";
}

// Merges rows of new tests into the modules' rows: the earlier first, the
// later last, the tests added.
std::string merge_sql() {
  // Time and id are compared as a pair, so the id decides between equal times. With a stored first
  // of 1000 and last of 5000, a test at 3000 changes only the count, while one at 500 that arrives
  // late becomes the first.
  const auto pick = [](const std::string& side, const std::string& column, const char* order) {
    return column + " = CASE WHEN (excluded." + side + "_ms, excluded." + side + "_id) " + order + " (yield_modules." +
           side + "_ms, yield_modules." + side + "_id) THEN excluded." + column + " ELSE yield_modules." + column +
           " END";
  };
  std::string sets = "tests = yield_modules.tests + excluded.tests";
  for (const char* column : {"chip_family", "first_verdict", "first_id", "first_ms"})
    sets += ", " + pick("first", column, "<");
  for (const char* column : {"last_verdict", "last_id", "last_ms"}) sets += ", " + pick("last", column, ">");
  return " ON CONFLICT (module) DO UPDATE SET " + sets;
}

// The modules of `keys` (a list or a subquery) counted anew from records.
std::string recount(const std::string& keys) {
  // A module with no counted tests left loses its row, as the INSERT then finds nothing.
  return "DELETE FROM yield_modules WHERE module IN (" + keys + "); INSERT INTO yield_modules (" + kColumns + ") " +
         module_rows("records", " AND " + module_key_sql("") + " IN (" + keys + ")") + ";";
}

}  // namespace

// NULL when both are missing, and such a test is counted for no module. The index records_module
// is built on this same expression, which is what lets a recount use it.
std::string module_key_sql(const std::string& row) {
  return "COALESCE(NULLIF(" + row + "serial_number, ''), " + row + "mac)";
}

SchemaStep module_counts_step(int version) {
  const std::string old_keys = "SELECT " + module_key_sql("") + " FROM old_rows";
  const std::string new_keys = "SELECT " + module_key_sql("") + " FROM new_rows";
  // PostgreSQL refuses an ON CONFLICT update that meets one row twice in a statement. module_rows
  // groups the batch first, so two new tests of a module arrive as one row with tests = 2.
  const std::string merge_new =
      "INSERT INTO yield_modules (" + kColumns + ") " + module_rows("new_rows", "") + merge_sql() + ";";
  // The SQLite triggers run for each row, the PostgreSQL ones once a statement over its old and
  // new rows. An update recounts both the old and the new key, because it may move a test to
  // another module.
  return {
      version,
      {
          "CREATE TABLE yield_modules ("
          " module TEXT PRIMARY KEY,"
          " chip_family TEXT NOT NULL,"
          " first_ms BIGINT NOT NULL,"
          " first_id TEXT NOT NULL,"
          " first_verdict TEXT NOT NULL,"
          " last_ms BIGINT NOT NULL,"
          " last_id TEXT NOT NULL,"
          " last_verdict TEXT NOT NULL,"
          " tests BIGINT NOT NULL)",
          // the figures of a range read this index alone
          "CREATE INDEX yield_modules_first ON yield_modules"
          " (first_ms, chip_family, first_verdict, last_verdict, tests)",
          // a module counted anew finds its tests by it
          "CREATE INDEX records_module ON records ((" + module_key_sql("") + "))",
          "INSERT INTO yield_modules (" + kColumns + ") " + module_rows("records", ""),
      },
      {
          "CREATE TRIGGER records_module_insert AFTER INSERT ON records WHEN " + module_key_sql("NEW.") +
              " IS NOT NULL AND " + not_refused("NEW.") + " BEGIN INSERT INTO yield_modules (" + kColumns +
              ") VALUES (" + module_key_sql("NEW.") +
              ", NEW.chip_family, NEW.start_ms, NEW.record_id, NEW.verdict, NEW.start_ms, NEW.record_id,"
              " NEW.verdict, 1)" +
              merge_sql() + "; END",
          "CREATE TRIGGER records_module_update AFTER UPDATE ON records BEGIN " +
              recount(module_key_sql("OLD.") + ", " + module_key_sql("NEW.")) + " END",
          "CREATE TRIGGER records_module_delete AFTER DELETE ON records BEGIN " + recount(module_key_sql("OLD.")) +
              " END",
      },
      {
          "CREATE FUNCTION records_module() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
          " IF TG_OP = 'INSERT' THEN " +
              merge_new + " ELSIF TG_OP = 'DELETE' THEN " + recount(old_keys) + " ELSE " +
              recount(old_keys + " UNION " + new_keys) + " END IF; RETURN NULL; END $$",
          "CREATE TRIGGER records_module_insert AFTER INSERT ON records REFERENCING NEW TABLE AS new_rows"
          " FOR EACH STATEMENT EXECUTE FUNCTION records_module()",
          "CREATE TRIGGER records_module_update AFTER UPDATE ON records"
          " REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION "
          "records_module()",
          "CREATE TRIGGER records_module_delete AFTER DELETE ON records REFERENCING OLD TABLE AS old_rows"
          " FOR EACH STATEMENT EXECUTE FUNCTION records_module()",
      },
  };
}

}  // namespace results
