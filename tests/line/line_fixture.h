#pragma once

#include <QProcess>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "results/results_store.h"
#include "support/test_records.h"

namespace linetest {

// One module test as the line view sees it: the station, the module and
// what the record otherwise varies.
struct LineRecord {
  testsupport::RecordSpec spec;
  std::string fac_sid = "L1";
  std::string host = "st-a";
  std::optional<std::string> mac = "A0B1C2D3E4F5";
  std::optional<std::string> serial_number;  // none: the module is its MAC
  std::int64_t start_ms = 0;
};

// A line's database on a PostgreSQL server of the test's own, written as
// the stations write it: records through the store, the live state rows
// directly in the shape the stations keep them.
class LineDatabase {
 public:
  LineDatabase();
  const std::string& url() const { return url_; }
  results::ResultsStore& store() { return *store_; }

  void put_records(const std::vector<LineRecord>& records);
  void put_station(const std::string& fac_sid, const std::string& host, const std::string& part,
                   const std::string& family, std::int64_t heartbeat_ms, const std::string& faults = "[]");
  void put_slot(const std::string& fac_sid, const std::string& host, int slot, const std::string& state,
                std::optional<std::string> mac = std::nullopt, std::optional<std::string> step = std::nullopt,
                std::optional<std::string> serial_json = std::nullopt, std::int64_t since_ms = 0);
  void heartbeat(const std::string& fac_sid, const std::string& host, std::int64_t heartbeat_ms);

 private:
  std::unique_ptr<testsupport::PgServer> server_;
  std::string url_;
  std::unique_ptr<results::ResultsStore> store_;
};

// The program kav-line on a free loopback port, stopped at scope end.
class KavLine {
 public:
  explicit KavLine(const std::string& db_url, const std::vector<std::string>& more = {});
  ~KavLine();
  int port() const { return port_; }
  qint64 pid() const { return process_.processId(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  QProcess process_;
  int port_ = 0;
};

// A free TCP port on loopback (bound and released).
int free_port();

// The time `ms` as records write it.
std::string iso(std::int64_t ms);
std::int64_t now_ms();

}  // namespace linetest
