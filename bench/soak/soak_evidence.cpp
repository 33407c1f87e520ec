/*
 * Collects what the emulator and the station left on disk into the plain structures that the check
 * compares. Served modules come from the emulator's log, records from JSON files, rows from the
 * SQLite database, logs and reports from the files under the working directory. Records and rows
 * share the time parser, so their ends can be compared with the log's times. Record and log files
 * that do not fit the expected form go to the caller's `unreadable` list, while a database that
 * cannot be read throws.
 */
#include "soak/soak_evidence.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/json_depth.h"
#include "modsim_log.h"
#include "rig/report_files.h"

namespace soak {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  // A file that cannot be opened yields an empty text, which read_records then reports as no
  // record.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A null or a number becomes empty too, where get<std::string> would throw.
std::string text_or_empty(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// "PASS_B01_240AC4010203_2024-05-06-14-03-59.txt": the verdict and the MAC.
bool parse_test_file_name(const std::string& name, TestFile& file) {
  // The MAC is found backwards from the last underscore, so the field before it may have any
  // length. In the example that underscore is at 21, the one before the MAC at 8, and the MAC
  // fills 9 to 20.
  const std::size_t stamp = name.rfind('_');
  // The length test comes first, since the compare and name[4] rely on it. A stamp of at least 18
  // keeps the underscore before the MAC (stamp - 13, so 5 or more) distinct from the one at 4.
  if (name.size() < 4 + 1 + 12 + 1 + 4 || name.compare(name.size() - 4, 4, ".txt") != 0 || stamp == std::string::npos ||
      stamp < 18 || name[stamp - 13] != '_')
    return false;
  // `file` is filled in before the last tests, so it means something only when the result is true.
  file.verdict = name.substr(0, 4);
  file.mac = name.substr(stamp - 12, 12);
  return (file.verdict == "PASS" || file.verdict == "FAIL") && name[4] == '_' &&
         file.mac.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

}  // namespace

std::optional<Time> parse_record_time(const std::string& text) {
  std::tm tm{};
  int millis = 0;
  char sign = 0;
  int offset_hours = 0, offset_minutes = 0;
  // A numeric offset gives 10 fields, a "Z" gives 8 because nothing follows it. A time without
  // fraction or zone gives fewer and is refused.
  const int fields = std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                                 &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis, &sign, &offset_hours, &offset_minutes);
  int offset = 0;
  if (fields == 10 && (sign == '+' || sign == '-')) {
    // The sign covers hours and minutes together: "-03:30" is -12600 seconds.
    offset = (sign == '-' ? -1 : 1) * (offset_hours * 3600 + offset_minutes * 60);
  } else if (!(fields == 8 && sign == 'Z')) {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC, whatever the machine's time zone, and the offset is then taken
  // off: 18:50:00.123+01:00 becomes 17:50:00.123 UTC.
  return std::chrono::system_clock::from_time_t(timegm(&tm) - offset) + std::chrono::milliseconds(millis);
}

std::vector<Served> read_served(const fs::path& modsim_log) {
  std::vector<Served> served;
  // Holds indices into `served`, not pointers, because push_back may move the elements.
  std::map<std::pair<int, int>, std::size_t> open;
  std::ifstream in(modsim_log);
  for (std::string line; std::getline(in, line);) {
    const auto at = modsim_log_time(line);
    const std::size_t found = line.find(" slot ");
    int slot = 0, place = 0;
    char what[4] = {};
    // "%3s" takes at most three characters, which with the final zero fill what[4]. Lines without
    // a time or of another form are skipped.
    if (!at || found == std::string::npos ||
        std::sscanf(line.c_str() + found, " slot %d: module %d %3s", &slot, &place, what) != 3)
      continue;
    const std::string event = what;
    if (event == "in") {
      open[{slot, place}] = served.size();
      served.push_back({slot, place, *at, std::nullopt});
    } else if (event == "out") {
      const auto module = open.find({slot, place});
      // An "out" whose "in" was not seen is ignored. A module without an "out" keeps an empty
      // time, which judge reports.
      if (module != open.end()) served[module->second].out = *at;
    }
  }
  return served;
}

std::vector<Stored> read_records(const fs::path& workdir, std::vector<std::string>& unreadable) {
  std::vector<Stored> records;
  std::error_code error;
  // With the error code a missing folder gives no records instead of an exception.
  for (const auto& entry : fs::directory_iterator(workdir / "record", error)) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file() || path.extension() != ".json" || path.filename().string().front() == '.') continue;
    const std::string text = read_text(path);
    const std::string name = path.filename().string();
    if (const int line = common::json_too_deep_line(text)) {
      unreadable.push_back(name + ": nested too deep at line " + std::to_string(line));
      continue;
    }
    // Parsing without exceptions: broken JSON gives a value that is no object, so `end` stays
    // empty and the file is listed as unreadable.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    const auto end =
        json.is_object() ? parse_record_time(text_or_empty(json.value("end_time", nlohmann::json()))) : std::nullopt;
    if (!end || !json.contains("slot") || !json["slot"].is_number_integer()) {
      unreadable.push_back(name + ": not a record with a slot and an end time");
      continue;
    }
    // A missing MAC or verdict does not make the record unreadable; it is left empty for the check
    // to judge.
    records.push_back({name, json["slot"].get<int>(), text_or_empty(json.value("mac", nlohmann::json())),
                       text_or_empty(json.value("verdict", nlohmann::json())), *end});
  }
  return records;
}

std::vector<Stored> read_rows(const fs::path& database) {
  std::vector<Stored> rows;
  // No database file means no rows rather than an error.
  if (!fs::exists(database)) return rows;
  const QString name = "soak-rows";
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
    db.setDatabaseName(QString::fromStdString(database.string()));
    // Read only, so that reading neither creates nor changes the station's database; a lock is
    // waited for up to 5000 ms.
    db.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000");
    if (!db.open()) throw std::runtime_error(database.string() + ": " + db.lastError().text().toStdString());
    QSqlQuery query(db);
    if (!query.exec("SELECT record_id, slot, mac, verdict, end_time FROM records"))
      throw std::runtime_error(database.string() + ": " + query.lastError().text().toStdString());
    while (query.next()) {
      const auto end = parse_record_time(query.value(4).toString().toStdString());
      // A row whose end cannot be parsed is kept with the clock's epoch, when no module was in, so
      // the check lists it as a stray.
      rows.push_back({"row " + query.value(0).toString().toStdString(), query.value(1).toInt(),
                      query.value(2).toString().toStdString(), query.value(3).toString().toStdString(),
                      end.value_or(Time{})});
    }
  }
  // Qt wants no QSqlDatabase or QSqlQuery left on a connection when it is removed, hence the block
  // above, which ends both first.
  QSqlDatabase::removeDatabase(name);
  return rows;
}

std::vector<TestFile> read_logs(const fs::path& workdir, std::vector<std::string>& unreadable) {
  std::vector<TestFile> logs;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(workdir / "logs", error)) {
    if (!entry.is_regular_file()) continue;
    TestFile file;
    file.path = fs::relative(entry.path(), workdir).string();
    // Names in the report folders are tested here too, though the well-named files there are left
    // to read_reports.
    if (!parse_test_file_name(entry.path().filename().string(), file)) {
      unreadable.push_back(file.path + ": not the name of a test's file");
    } else if (entry.path().parent_path().filename() != "report") {
      logs.push_back(std::move(file));
    }
  }
  return logs;
}

std::vector<TestFile> read_reports(const fs::path& workdir) {
  std::vector<TestFile> reports;
  for (const demo::ReportFile& report : demo::report_files(workdir))
    reports.push_back({fs::relative(report.path, workdir).string(), report.verdict, report.mac, report.slot});
  return reports;
}

}  // namespace soak
