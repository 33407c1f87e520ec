/*
 * Supplies the store and writer tests with records, databases and options. make_record() fills a
 * complete record from a few varied fields, and module_yield_records() builds its set on top of
 * it, overwriting the identity fields afterwards. TestDatabase hands out a URL for either kind of
 * database and keeps what stands behind it alive, so it must outlive every store opened on that
 * URL.
 */
#include "support/test_records.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QVariant>

#include <memory>

namespace testsupport {

std::vector<nlohmann::ordered_json> module_yield_records(std::int64_t first_ms) {
  struct Test {
    const char* id;
    int minute;
    const char* verdict;
    const char* mac;
    const char* serial;  // none when null
    const char* failing_key;
  };
  // The order is deliberate: b2, at minute 90, comes before b1, at minute 10, so a result that
  // relied on insertion order instead of start time would show.
  const Test tests[] = {
      {"b2", 90, "PASS", "MAC-B", "", nullptr},
      {"a1", 0, "PASS", "MAC-A", "", nullptr},
      {"b1", 10, "FAIL", "MAC-B", "", "GPIO TEST FIELDS:"},
      {"c1", 20, "FAIL", "MAC-C", "SN-C", "RF TEST FIELDS:"},
      {"c2", 60, "FAIL", "MAC-C2", "SN-C", "RF TEST FIELDS:"},
      {"c3", 120, "FAIL", "MAC-C", "SN-C", "RETEST LIMIT FIELDS:"},
      {"d1", 30, "FAIL", "MAC-D", "SN-D", "MES CHECK FIELDS:"},
      {"e1", 40, "PASS", "MAC-A", "SN-E", nullptr},
  };
  std::vector<nlohmann::ordered_json> records;
  for (const Test& test : tests) {
    // Minutes are turned into milliseconds in 64 bits: b1 starts at first_ms + 600000.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(first_ms + test.minute * 60'000LL, Qt::UTC);
    RecordSpec spec{test.id, "KAV200-L7", 1, test.verdict, 1, start.toString(Qt::ISODateWithMs).toStdString()};
    // A null pointer must not reach the std::string inside the optional, so a passing test leaves
    // the field unset.
    if (test.failing_key) spec.failing_key = test.failing_key;
    nlohmann::ordered_json record = make_record(spec);
    // make_record() sets a MAC and a serial number of its own, so both are replaced after the
    // call. An empty serial number stays an empty string, while a null pointer becomes JSON null.
    record["mac"] = test.mac;
    record["serial_number"] = test.serial ? nlohmann::ordered_json(test.serial) : nlohmann::ordered_json();
    records.push_back(std::move(record));
  }
  return records;
}

// Verdict, failing step and RF items are set independently, so a spec must be consistent in
// itself: a txpwr value out of limits does not turn the verdict into FAIL. The end time and
// duration are constants too, not derived from spec.start.
nlohmann::ordered_json make_record(const RecordSpec& spec) {
  using Json = nlohmann::ordered_json;
  Json steps = Json::array();
  steps.push_back({{"key", "sync"}, {"start", spec.start}, {"duration_s", 0.5}, {"result", "PASS"}});
  // An explicit array, so that a spec without txpwr values gives [] and not null.
  Json rf_items = Json::array();
  for (std::size_t i = 0; i < spec.txpwr.size(); ++i) {
    const auto& value = spec.txpwr[i];
    // Both limits are inclusive: 15 and 20 pass, 20.1 fails. A missing value fails too and is
    // stored as null.
    const bool in_limits = value && *value >= 15 && *value <= 20;
    rf_items.push_back({{"item", "txpwr"},
                        {"value", value ? Json(*value) : Json()},
                        {"low", 15.0},
                        {"high", 20.0},
                        {"result", in_limits ? "PASS" : "FAIL"},
                        {"pass", static_cast<int>(i) + 1}});
  }
  // Braces decide the JSON type here: a list made up of key-value pairs becomes an object, any
  // other list an array. That is why test_flow has double braces, as {"RF test", 2} alone would be
  // an array of two.
  return Json{
      {"schema_version", 2},
      {"record_id", spec.id},
      {"station", {{"host", "station-7"}, {"tool_version", "2.4.1"}, {"fac_sid", "L3"}}},
      {"slot", spec.slot},
      {"chip_family", spec.family},
      {"part_number", spec.family + "A"},
      {"mac", "A0B1C2D3E4F5"},
      {"serial_number", "SN-" + spec.id},
      {"start_time", spec.start},
      {"end_time", "2026-12-16T10:15:14.468+01:00"},
      {"duration_s", 12.345},
      {"verdict", spec.verdict},
      {"error", spec.error_key ? Json{{"code", "E03"}, {"key", *spec.error_key}} : Json()},
      {"failing_step", spec.failing_key ? Json{{"key", *spec.failing_key}, {"message", "out of limits"}} : Json()},
      {"rf_passes", spec.rf_passes},
      {"steps", steps},
      {"rf_items", rf_items},
      {"efuse_words", {"0x00000000", "0x48400000"}},
      {"flash_id", "0x1640c8"},
      {"user", "anna"},
      {"sha256",
       {{"threshold_workbook", std::string(64, 'a')},
        {"ram_image", nullptr},
        {"settings", std::string(64, 'c')},
        {"test_flow", std::string(64, 'd')}}},
      {"test_flow", {{"RF test", 2}}},
  };
}

std::string write_record(const TempDir& dir, const std::string& name, const nlohmann::ordered_json& record) {
  return dir.write(name + ".json", record.dump(2));
}

TestDatabase::TestDatabase(const std::string& kind) {
  // Any kind other than "sqlite" starts a PostgreSQL server, so ask skip_reason() first. With
  // SQLite server_ stays null, and the results folder in the URL is not created here.
  if (kind == "sqlite") {
    url_ = "sqlite:" + (dir_.path() / "results" / "results.db").string();
  } else {
    server_ = std::make_unique<PgServer>();
    url_ = server_->create_database("results");
  }
}

std::string skip_reason(const std::string& kind) {
  return kind == "postgresql" ? PgServer::missing() : std::string();
}

results::RecordWriter::Options quick_writer_options(const std::string& url, const std::string& record_dir) {
  using namespace std::chrono_literals;
  // Only the retry times differ from the defaults: 50 ms at first and 200 ms at most.
  results::RecordWriter::Options options;
  options.url = url;
  options.record_dir = record_dir;
  options.first_retry = 50ms;
  options.max_retry = 200ms;
  return options;
}

long long row_count(results::ResultsStore& store, const std::string& table) {
  // A table name cannot be bound as a query parameter, so it is joined into the statement as it
  // is.
  QSqlQuery count = store.query(QString::fromStdString("SELECT COUNT(*) FROM " + table));
  store.run(count);
  return count.next() ? count.value(0).toLongLong() : -1;
}

}  // namespace testsupport
