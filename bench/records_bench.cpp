// The results store: 100,000 record files through the writer thread into
// SQLite and into PostgreSQL (a server started for the run, fsync on), a
// start-up's catch-up beside them, then the database filled to 1,000,000
// records and the yield figures queried.
// Prints records a second and the query times.
#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "results/attempts.h"
#include "results/module_yield.h"
#include "results/record_reader.h"
#include "results/record_writer.h"
#include "results/results_store.h"
#include "results/yield.h"
#include "support/test_records.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr int kWritten = 100'000;
constexpr int kQueried = 1'000'000;
constexpr int kFillBatch = 5'000;
constexpr int kRfItems = 12;  // a module's RF figures, about

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The n-th module of a line of four-slot stations over about a month.
Json bench_record(int n) {
  static const char* const kFamilies[] = {"KAV200-L7", "KAV110", "KAV200"};
  static const char* const kSteps[] = {"rf_tx", "sync", "efuse", "gpio", "flash"};
  testsupport::RecordSpec spec;
  spec.id = "bench-" + std::to_string(n);
  spec.family = kFamilies[n % 3];
  spec.slot = n % 4 + 1;
  const int minute = n / 40;  // 40 modules a minute across the line
  char start[40];
  std::snprintf(start, sizeof start, "2026-11-%02dT%02d:%02d:00.000+01:00", 1 + minute / 1440 % 28, minute / 60 % 24,
                minute % 60);
  spec.start = start;
  if (n % 10 == 3) {
    spec.verdict = "FAIL";
    spec.failing_key = kSteps[n / 10 % 5];
  } else if (n % 50 == 7) {
    spec.verdict = "ERROR";
    spec.error_key = "sync";
  }
  spec.rf_passes = n % 7 == 0 ? 2 : 1;
  spec.txpwr = {15.0 + (n % 50) / 10.0};
  Json record = testsupport::make_record(spec);
  for (int i = 1; i < kRfItems; ++i) {
    record["rf_items"].push_back({{"item", "item_" + std::to_string(i)},
                                  {"value", 1.5 * i},
                                  {"low", 0.0},
                                  {"high", 100.0},
                                  {"result", "PASS"},
                                  {"pass", 1}});
  }
  return record;
}

void through_writer(const char* name, const std::string& url, const std::vector<std::string>& files,
                    const std::string& empty_dir) {
  results::RecordWriter::Options options;
  options.url = url;
  options.record_dir = empty_dir;
  results::RecordWriter writer(options);
  writer.wait_idle(std::chrono::minutes(1));
  const auto start = Clock::now();
  for (const std::string& file : files) writer.submit(file);
  const bool done = writer.wait_idle(std::chrono::minutes(30));
  const double seconds = seconds_since(start);
  std::printf("%s, through the writer: %llu records in %.2f s, %.0f records/s%s\n", name,
              static_cast<unsigned long long>(writer.stored_count()), seconds,
              static_cast<double>(writer.stored_count()) / seconds, done ? "" : " (NOT FINISHED)");
}

// A start-up beside the record files stored before: what it costs to find
// that none of them is missing.
void catch_up(const char* name, const std::string& url, const std::string& record_dir, std::size_t files) {
  results::RecordWriter::Options options;
  options.url = url;
  options.record_dir = record_dir;
  const auto start = Clock::now();
  results::RecordWriter writer(options);
  const bool done = writer.wait_idle(std::chrono::minutes(10));
  std::printf("%s: start-up catch-up beside %zu stored record files: %.3f s, %llu stored again%s\n", name, files,
              seconds_since(start), static_cast<unsigned long long>(writer.stored_count()),
              done ? "" : " (NOT FINISHED)");
}

// The yield figures of three ranges; `run` says which time this is.
void time_queries(const char* name, results::ResultsStore& store, const char* run) {
  const struct {
    const char* what;
    results::YieldFilter filter;
  } queries[] = {
      {"all time, all families", {}},
      {"since 2026-11-15, all families", {results::parse_since("2026-11-15T00:00:00+01:00"), ""}},
      {"all time, KAV110", {std::nullopt, "KAV110"}},
      // the most records read one by one: all but a second of a UTC day
      {"since 2026-11-15T00:00:01Z", {results::parse_since("2026-11-15T00:00:01Z"), ""}},
  };
  for (const auto& query : queries) {
    const auto start = Clock::now();
    const results::YieldFigures figures = results::query_yield(store, query.filter);
    const double ms = seconds_since(start) * 1000;
    long long tested = 0;
    for (const auto& group : figures.groups) tested += group.slot ? 0 : group.counts.tested;
    std::printf("%s: yield query (%s) over %d records, %s: %.0f ms, %lld tested\n", name, query.what, kQueried, run, ms,
                tested);
    const auto modules_start = Clock::now();
    const results::ModuleFigures modules = results::query_module_yield(store, query.filter);
    std::printf("%s: module yield query (%s), %s: %.0f ms, %lld modules\n", name, query.what, run,
                seconds_since(modules_start) * 1000, modules.modules);
  }
  // a slot's retest count, as before each RAM load
  const auto lookup_start = Clock::now();
  const auto ids = results::stored_attempts(store, {"000000000000", "SN-bench-777777"});
  std::printf("%s: retest count of one module, %s: %.1f ms, %zu tests\n", name, run, seconds_since(lookup_start) * 1000,
              ids.size());
}

void fill_and_query(const char* name, const std::string& url) {
  results::ResultsStore store(results::parse_results_url(url));
  const auto fill_start = Clock::now();
  std::vector<results::RecordRow> rows;
  for (int n = kWritten; n < kQueried; ++n) {
    rows.push_back(results::record_row(bench_record(n)));
    if (rows.size() == kFillBatch || n + 1 == kQueried) {
      store.store(rows);
      rows.clear();
    }
  }
  std::printf("%s: filled to %d records in %.1f s\n", name, kQueried, seconds_since(fill_start));
  time_queries(name, store, "first");
  time_queries(name, store, "again");
  if (store.url().kind == results::ResultsUrl::Kind::postgresql) {
    // what autovacuum does after many inserts: the visibility map lets the
    // yield query read its indexes alone, and the planner gets statistics
    const auto start = Clock::now();
    for (const char* table : {"records", "rf_items"}) store.exec(QString("VACUUM ANALYZE ") + table);
    std::printf("%s: VACUUM ANALYZE in %.1f s\n", name, seconds_since(start));
    time_queries(name, store, "after VACUUM ANALYZE");
  }
  const auto rf_start = Clock::now();
  const results::RfFigures rf =
      results::query_rf_item(store, "txpwr", {results::parse_since("2026-11-17T00:00:00+01:00"), "KAV110"});
  std::printf("%s: RF item query (one family, from its last two days): %zu values in %.0f ms, Cpk %.3f\n", name,
              rf.values.size(), seconds_since(rf_start) * 1000, rf.cpk.value_or(0));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, also into a file
  QCoreApplication app(argc, argv);
  testsupport::TempDir dir;
  const auto record_dir = dir.path() / "record";
  const auto empty_dir = (dir.path() / "empty").string();
  std::filesystem::create_directories(record_dir);
  std::filesystem::create_directories(empty_dir);
  std::vector<std::string> files;
  files.reserve(kWritten);
  for (int n = 0; n < kWritten; ++n) {
    files.push_back(testsupport::write_record(dir, "record/PASS_" + std::to_string(n), bench_record(n)));
  }
  std::printf("%d record files of %ju bytes each, about\n", kWritten,
              static_cast<std::uintmax_t>(std::filesystem::file_size(files.front())));

  const std::string sqlite = "sqlite:" + (dir.path() / "results" / "results.db").string();
  through_writer("SQLite", sqlite, files, empty_dir);
  catch_up("SQLite", sqlite, record_dir.string(), files.size());
  fill_and_query("SQLite", sqlite);

  const std::string missing = testsupport::PgServer::missing();
  if (!missing.empty()) {
    std::printf("PostgreSQL: not run, %s\n", missing.c_str());
    return 0;
  }
  testsupport::PgServer server(true);
  const std::string postgres = server.create_database("results");
  through_writer("PostgreSQL", postgres, files, empty_dir);
  catch_up("PostgreSQL", postgres, record_dir.string(), files.size());
  fill_and_query("PostgreSQL", postgres);
  return 0;
}
