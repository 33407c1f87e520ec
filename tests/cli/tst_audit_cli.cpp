// kav-cli audit on a SQLite file.
#include <gtest/gtest.h>

#include "access/audit_rows.h"
#include "results/results_store.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using access_control::AuditAction;
using access_control::AuditEvent;

// Fills a SQLite file with three audit events through the store, then has kav-cli print them from
// a separate process and compares the output. The order and the --since limit go by the instant,
// not by the text of the time: 09:30+01:00 is 08:30 UTC and comes before 09:00+00:00. Aligned text
// and CSV are compared character for character, including padding, quoting and line ends.
testsupport::ProcessResult kav_cli(const std::vector<std::string>& args) {
  return testsupport::run_process(KAV_CLI_PATH, args);
}

// Every event gets the same host, which the --since test uses to find its place in a CSV row.
AuditEvent event(const char* id, const char* time, const char* user, AuditAction action, const char* object) {
  AuditEvent made;
  made.id = id;
  made.time = time;
  made.fac_sid = "L3";
  made.host = "pc-7";
  made.user = user;
  made.action = action;
  made.object = object;
  return made;
}

// Three events, stored out of their order, one of them in another offset.
class CliAudit : public ::testing::Test {
 protected:
  void SetUp() override {
    AuditEvent apply = event("e1", "2026-12-16T08:00:00.000+01:00", "-", AuditAction::dut_config_apply,
                             "./config/dutConfig");
    apply.sha256_before = "aa11";
    apply.sha256_after = "bb22";
    // One change has no old value, which prints as "-", and its new value holds a comma and
    // quotes, which CSV has to quote.
    apply.changes = {{"common_conf.auto_start", "0", "1"}, {"common_conf.fac_sid", std::nullopt, "L3, \"east\""}};
    // The store is local to SetUp, so it is gone before kav-cli opens the same file.
    results::ResultsStore store(results::parse_results_url(db_));
    access_control::insert_audit_events(
        store, {event("e3", "2026-12-16T09:00:00.000+00:00", "-", AuditAction::login_failed, "b\"ob"), apply,
                event("e2", "2026-12-16T09:30:00.000+01:00", "anna", AuditAction::login, "anna")});
  }
  std::vector<std::string> with_db(std::vector<std::string> args) const {
    args.insert(args.end(), {"--db", db_});
    return args;
  }

  // Must stay ahead of db_, whose initialiser asks it for the path.
  testsupport::TempDir work_;
  std::string db_ = "sqlite:" + (work_.path() / "r.db").string();
};

TEST_F(CliAudit, PrintsTheRowsOldestFirstAsAlignedText) {
  const auto printed = kav_cli(with_db({"audit"}));
  EXPECT_EQ(printed.exit_code, 0) << printed.err;
  // Columns are as wide as their longest entry plus two blanks: "aa11" is padded to 15 under the
  // 13 letters of sha256_before. A row without changes ends right after its last hash, with no
  // blanks behind it.
  EXPECT_EQ(printed.out,
            "time                           fac_sid  host  user  action            object              "
            "sha256_before  sha256_after  changes\n"
            "2026-12-16T08:00:00.000+01:00  L3       pc-7  -     dut_config_apply  ./config/dutConfig  "
            "aa11           bb22          common_conf.auto_start: 0 -> 1; common_conf.fac_sid: - -> L3, \"east\"\n"
            "2026-12-16T09:30:00.000+01:00  L3       pc-7  anna  login             anna                "
            "-              -\n"
            "2026-12-16T09:00:00.000+00:00  L3       pc-7  -     login_failed      b\"ob                "
            "-              -\n");
}

TEST_F(CliAudit, PrintsCsvWithItsQuoting) {
  const auto printed = kav_cli(with_db({"audit", "--csv"}));
  EXPECT_EQ(printed.exit_code, 0) << printed.err;
  // Rows end in CR LF. A field with a comma or a quote is put in quotes and its inner quotes are
  // doubled, so the first row ends in three: two for the quote after east and one that closes the
  // field. Missing hashes print as "-", but missing changes leave the field empty.
  EXPECT_EQ(printed.out,
            "time,fac_sid,host,user,action,object,sha256_before,sha256_after,changes\r\n"
            "2026-12-16T08:00:00.000+01:00,L3,pc-7,-,dut_config_apply,./config/dutConfig,aa11,bb22,"
            "\"common_conf.auto_start: 0 -> 1; common_conf.fac_sid: - -> L3, \"\"east\"\"\"\r\n"
            "2026-12-16T09:30:00.000+01:00,L3,pc-7,anna,login,anna,-,-,\r\n"
            "2026-12-16T09:00:00.000+00:00,L3,pc-7,-,login_failed,\"b\"\"ob\",-,-,\r\n");
}

// 08:30+01:00 is 07:30 UTC, which drops the event at 07:00 UTC and keeps those at 08:30 and 09:00.
// A date later than all events is no error and prints the header alone.
TEST_F(CliAudit, SinceTakesADateOrATimeWithItsOffset) {
  const struct {
    const char* since;
    std::vector<const char*> actions;
  } cases[] = {
      {"2026-12-16T08:30:00.000+01:00", {"login,", "login_failed,"}},
      {"2026-12-16T08:45:00Z", {"login_failed,"}},  // 09:30+01:00 is 08:30 UTC: before it
      {"2026-12-15", {"dut_config_apply,", "login,", "login_failed,"}},
      {"2026-12-18", {}},
  };
  for (const auto& c : cases) {
    const auto printed = kav_cli(with_db({"audit", "--csv", "--since", c.since}));
    EXPECT_EQ(printed.exit_code, 0) << c.since << ": " << printed.err;
    std::vector<std::string> rows;
    // Starts at the end of the header line and stops at the line end that closes the output, so
    // only data rows are collected.
    std::size_t at = printed.out.find("\r\n");
    while (at != std::string::npos && at + 2 < printed.out.size()) {
      const std::size_t end = printed.out.find("\r\n", at + 2);
      const std::string row = printed.out.substr(at + 2, end - at - 2);
      // The marker is 6 characters long, so what remains starts at the user, as in
      // "anna,login,anna,-,-,".
      rows.push_back(row.substr(row.find(",pc-7,") + 6));
      at = end;
    }
    ASSERT_EQ(rows.size(), c.actions.size()) << c.since << "\n" << printed.out;
    // The commas on both sides keep "login" from matching inside "login_failed".
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_NE(rows[i].find(std::string(",") + c.actions[i]), std::string::npos) << c.since << ": " << rows[i];
  }
}

TEST_F(CliAudit, RefusesAMissingDatabaseAndASinceThatIsNoTime) {
  const auto missing = kav_cli({"audit", "--db", "sqlite:" + (work_.path() / "typo.db").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("no results database at"), std::string::npos) << missing.err;
  // SQLite can create a missing file when it opens one, so a mistyped path must be refused before
  // that happens.
  EXPECT_FALSE(std::filesystem::exists(work_.path() / "typo.db"));
  const auto bad = kav_cli(with_db({"audit", "--since", "last week"}));
  // A bad argument gives 2, unlike the missing database above, which gives 1.
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("--since takes a date"), std::string::npos) << bad.err;
}

}  // namespace
