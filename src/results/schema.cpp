#include "results/schema.h"

namespace results {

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
           // the yield counts read this index alone, already grouped
           "CREATE INDEX records_yield ON records (chip_family, slot, start_ms, verdict, rf_passes)",
           // the Pareto reads this index alone: the failed records, by family
           "CREATE INDEX records_failed ON records (verdict, chip_family, start_ms, failing_key, error_key)",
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
       }},
  };
  return steps;
}

int current_schema_version() {
  return schema_steps().back().version;
}

}  // namespace results
