#include "line_fixture.h"

#include <QSqlQuery>
#include <QTcpServer>
#include <QVariant>

#include <chrono>
#include <stdexcept>

#include "results/record_reader.h"
#include "results/record_time.h"
#include "results/results_url.h"

namespace linetest {

namespace {

QVariant optional_text(const std::optional<std::string>& text) {
  return text ? QVariant(QString::fromStdString(*text)) : QVariant(QVariant::String);
}

}  // namespace

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string iso(std::int64_t ms) {
  return results::iso_time(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
}

int free_port() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free port");
  return probe.serverPort();
}

LineDatabase::LineDatabase()
    : server_(std::make_unique<testsupport::PgServer>()), url_(server_->create_database("line")) {
  store_ = std::make_unique<results::ResultsStore>(results::parse_results_url(url_));
}

void LineDatabase::put_records(const std::vector<LineRecord>& records) {
  std::vector<results::RecordRow> rows;
  for (const LineRecord& record : records) {
    testsupport::RecordSpec spec = record.spec;
    spec.start = iso(record.start_ms);
    nlohmann::ordered_json json = testsupport::make_record(spec);
    json["station"]["host"] = record.host;
    json["station"]["fac_sid"] = record.fac_sid;
    json["mac"] = record.mac ? nlohmann::ordered_json(*record.mac) : nlohmann::ordered_json();
    json["serial_number"] =
        record.serial_number ? nlohmann::ordered_json(*record.serial_number) : nlohmann::ordered_json();
    rows.push_back(results::record_row(json));
  }
  store_->store(rows);
}

void LineDatabase::put_station(const std::string& fac_sid, const std::string& host, const std::string& part,
                               const std::string& family, std::int64_t heartbeat_ms, const std::string& faults) {
  QSqlQuery upsert = store_->query(
      "INSERT INTO station_state (fac_sid, host, tool_version, part_number, chip_family, started_ms, heartbeat_ms,"
      " faults) VALUES (?, ?, '2.4.1', ?, ?, ?, ?, ?) ON CONFLICT (fac_sid, host) DO UPDATE SET"
      " part_number = excluded.part_number, chip_family = excluded.chip_family,"
      " heartbeat_ms = excluded.heartbeat_ms, faults = excluded.faults");
  upsert.addBindValue(QString::fromStdString(fac_sid));
  upsert.addBindValue(QString::fromStdString(host));
  upsert.addBindValue(QString::fromStdString(part));
  upsert.addBindValue(QString::fromStdString(family));
  upsert.addBindValue(QVariant::fromValue<qlonglong>(heartbeat_ms - 3600000));
  upsert.addBindValue(QVariant::fromValue<qlonglong>(heartbeat_ms));
  upsert.addBindValue(QString::fromStdString(faults));
  store_->run(upsert);
}

void LineDatabase::put_slot(const std::string& fac_sid, const std::string& host, int slot, const std::string& state,
                            std::optional<std::string> mac, std::optional<std::string> step,
                            std::optional<std::string> serial_json, std::int64_t since_ms) {
  QSqlQuery upsert = store_->query(
      "INSERT INTO slot_state (fac_sid, host, slot, state, mac, serial_number, step, since_ms)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (fac_sid, host, slot) DO UPDATE SET state = excluded.state,"
      " mac = excluded.mac, serial_number = excluded.serial_number, step = excluded.step,"
      " since_ms = excluded.since_ms");
  upsert.addBindValue(QString::fromStdString(fac_sid));
  upsert.addBindValue(QString::fromStdString(host));
  upsert.addBindValue(slot);
  upsert.addBindValue(QString::fromStdString(state));
  upsert.addBindValue(optional_text(mac));
  upsert.addBindValue(optional_text(serial_json));
  upsert.addBindValue(optional_text(step));
  upsert.addBindValue(QVariant::fromValue<qlonglong>(since_ms ? since_ms : now_ms()));
  store_->run(upsert);
}

void LineDatabase::heartbeat(const std::string& fac_sid, const std::string& host, std::int64_t heartbeat_ms) {
  QSqlQuery update = store_->query("UPDATE station_state SET heartbeat_ms = ? WHERE fac_sid = ? AND host = ?");
  update.addBindValue(QVariant::fromValue<qlonglong>(heartbeat_ms));
  update.addBindValue(QString::fromStdString(fac_sid));
  update.addBindValue(QString::fromStdString(host));
  store_->run(update);
}

KavLine::KavLine(const std::string& db_url, const std::vector<std::string>& more) : port_(free_port()) {
  QStringList args{"--db", QString::fromStdString(db_url), "--listen", QString("127.0.0.1:%1").arg(port_)};
  for (const std::string& arg : more) args << QString::fromStdString(arg);
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(KAV_LINE_PROGRAM, args);
  // serving once it has printed its address
  QByteArray out;
  while (!out.contains("http://")) {
    if (!process_.waitForReadyRead(10000)) {
      throw std::runtime_error("kav-line did not start: " + out.toStdString());
    }
    out += process_.readAllStandardOutput();
  }
}

KavLine::~KavLine() {
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(2000);
  }
}

}  // namespace linetest
