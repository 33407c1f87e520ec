/*
 * Checks the audit log on real folders while the trail's database address is one where nobody
 * answers. Events go in through the trail or straight into the log, and the tests then look at the
 * files themselves or read them back as events. The last test needs no folder: it breaks one
 * event's JSON in several ways and expects each to be refused.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "access/audit_log.h"
#include "access/audit_trail.h"
#include "audit_events.h"
#include "common/errors.h"
#include "support/temp_dir.h"

namespace {

using access_control::AuditEvent;
using access_control::AuditTrail;
using testsupport::TempDir;

// at(3, 9) is 1796083200 + 259200 + 32400 = 1796374800, which is 2026-12-04 09:00 UTC.
std::chrono::system_clock::time_point at(int day, int hour) {
  // 2026-12-01 00:00 UTC and on
  return std::chrono::system_clock::time_point(std::chrono::seconds(1796083200 + day * 86400 + hour * 3600));
}

// A database nobody answers at: the trail's rows cannot be stored.
AuditTrail::Options unreachable(const TempDir& dir) {
  AuditTrail::Options options;
  options.url = "postgresql://nobody@127.0.0.1:1/none";
  options.log_dir = (dir.path() / "audit").string();
  // These two must come back as the `station` object of the written line.
  options.fac_sid = "L3-07";
  options.host = "station7";
  return options;
}

TEST(AuditLog, TheSyncedLineIsThereWhenRecordReturnsWhateverTheDatabase) {
  TempDir dir;
  AuditTrail trail(unreachable(dir));
  AuditEvent event =
      access_control::new_audit_event(access_control::AuditAction::dut_config_apply, "./config/dutConfig");
  event.changes = {{"common_conf.auto_start", "0", "1"}};
  trail.record(event);

  // The day comes from the event's own time, not from the clock, so a run across midnight still
  // looks for the right file.
  const std::string day = event.time.substr(0, 10);
  const std::filesystem::path file = dir.path() / "audit" / (day + ".log");
  std::ifstream in(file);
  std::string line;
  ASSERT_TRUE(std::getline(in, line)) << file;
  std::string more;
  // A second read must fail: one event makes exactly one line.
  EXPECT_FALSE(std::getline(in, more)) << more;
  const auto json = nlohmann::ordered_json::parse(line);
  // ordered_json compares keys in their order too, so fac_sid has to come before host.
  EXPECT_EQ(json["station"], (nlohmann::ordered_json{{"fac_sid", "L3-07"}, {"host", "station7"}}));
  EXPECT_EQ(json["user"], "-");
  EXPECT_EQ(json["action"], "dut_config_apply");
  EXPECT_EQ(json["changes"][0],
            (nlohmann::ordered_json{{"key", "common_conf.auto_start"}, {"old", "0"}, {"new", "1"}}));

  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  // The mask drops the file type bits; what stays is read and write for the owner, read for the
  // group and nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  // Nothing can be stored, so the wait runs out, although the line is already in the file.
  EXPECT_FALSE(trail.wait_stored(std::chrono::milliseconds(50)));
}

TEST(AuditLog, ALineThatCannotBeWrittenThrowsAndNothingIsQueued) {
  TempDir dir;
  AuditTrail::Options options = unreachable(dir);
  // A plain file takes the folder's path, so no day file can be made below it.
  options.log_dir = dir.write("audit", "a file where the folder should be");
  AuditTrail trail(options);
  EXPECT_THROW(trail.record(access_control::new_audit_event(access_control::AuditAction::login, "anna")),
               common::FileError);

  AuditEvent timeless = access_control::new_audit_event(access_control::AuditAction::login, "anna");
  timeless.time = "yesterday";
  // A fresh folder, so that the bad time is the only reason to fail; the check below shows it is
  // refused before the folder is made.
  TempDir other;
  AuditTrail elsewhere(unreachable(other));
  EXPECT_THROW(elsewhere.record(timeless), std::invalid_argument);
  EXPECT_FALSE(std::filesystem::exists(other.path() / "audit"));
}

TEST(AuditLog, EventsReadBackWholeFromTheirDaysFilesAndATornLineIsSkipped) {
  TempDir dir;
  const std::string folder = (dir.path() / "audit").string();
  access_control::AuditLog log(folder);
  // Each set spans ten seconds from 09:00 UTC, so it stays within one day and the two sets fill
  // two files.
  std::vector<AuditEvent> events = accesstest::one_event_each(at(3, 9));
  std::vector<AuditEvent> later = accesstest::one_event_each(at(4, 9));
  for (const AuditEvent& event : later) log.append(event);  // files read in date order, not in writing order
  for (const AuditEvent& event : events) log.append(event);
  events.insert(events.end(), later.begin(), later.end());

  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
  // A directory is listed in no particular order; names that start with year, month and day sort
  // by date, so files[1] is the later day.
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], events.front().time.substr(0, 10) + ".log");

  // Opened to append, or the day's events would be lost; the text stops inside a key, like a write
  // that was cut off.
  std::ofstream(std::filesystem::path(folder) / files[1], std::ios::app) << "{\"id\": \"torn\", \"ti";
  std::ofstream(std::filesystem::path(folder) / "notes.txt") << "not a log\n";
  std::size_t skipped = 0;
  EXPECT_EQ(access_control::read_audit_logs(folder, &skipped), events);
  // Only the torn line counts: notes.txt is not read as a log, or its line would add to the
  // number.
  EXPECT_EQ(skipped, 1u);
  EXPECT_TRUE(access_control::read_audit_logs((dir.path() / "none").string()).empty());
}

TEST(AuditEvent, RefusesJsonThatIsNoEvent) {
  // The first event is a dut_config_apply, which carries both digests and changes, so every case
  // below finds the field it breaks.
  const nlohmann::ordered_json good = access_control::event_json(accesstest::one_event_each(at(0, 0))[0]);
  const struct {
    const char* name;
    void (*change)(nlohmann::ordered_json&);
  } cases[] = {
      {"unknown action", [](nlohmann::ordered_json& j) { j["action"] = "reboot"; }},
      {"no id", [](nlohmann::ordered_json& j) { j.erase("id"); }},
      {"bad time", [](nlohmann::ordered_json& j) { j["time"] = "noon"; }},
      {"digest not text", [](nlohmann::ordered_json& j) { j["sha256_after"] = 5; }},
      {"change without key", [](nlohmann::ordered_json& j) { j["changes"][0].erase("key"); }},
      {"station no object", [](nlohmann::ordered_json& j) { j["station"] = "L3"; }},
  };
  // The unchanged event must be accepted, or the refusals below would prove nothing.
  EXPECT_NO_THROW(access_control::event_from_json(good));
  for (const auto& c : cases) {
    // A new copy for each case, so that it has one defect only.
    nlohmann::ordered_json bad = good;
    c.change(bad);
    EXPECT_THROW(access_control::event_from_json(bad), std::invalid_argument) << c.name;
  }
}

}  // namespace
