// kav-cli records import and kav-cli yield on a SQLite file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/test_records.h"

namespace {

using namespace std::chrono_literals;
using testsupport::RecordSpec;

testsupport::ProcessResult kav_cli(const std::vector<std::string>& args) {
  return testsupport::run_process(KAV_CLI_PATH, args);
}

// Five tests of two families and a file that is no record.
class CliResults : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto at = [](const char* time) { return std::string("2026-12-16T") + time + ".000+01:00"; };
    // a2 passes with a 2 in the fifth field, which the yield counts as a pass after an RF retry
    // and not as a first pass. a1 is a day older than the rest, so that --since has something to
    // leave out, and the comma in b1's failing step tests the quoting in the CSV.
    const RecordSpec specs[] = {
        {"a1", "KAV200-L7", 1, "PASS", 1, "2026-12-15T12:00:00.000+01:00"},
        {"a2", "KAV200-L7", 1, "PASS", 2, at("08:00:00")},
        {"a3", "KAV200-L7", 2, "FAIL", 1, at("08:10:00"), "rf_tx"},
        {"a4", "KAV200-L7", 2, "PASS", 1, at("08:20:00")},
        {"b1", "KAV110", 1, "ERROR", 0, at("08:30:00"), std::nullopt, "flash, id"},
    };
    for (const auto& spec : specs)
      testsupport::write_record(records_, "PASS_" + spec.id, testsupport::make_record(spec));
    // Cut off in the middle of an object. It has a record file's name, so the import has to take
    // it up and refuse it, whereas notes.txt is passed over without being counted.
    broken_ = records_.write("FAIL_cut.json", "{\"schema_version\": 1, \"record_id\"");
    records_.write("notes.txt", "not a record, not read");
  }
  std::vector<std::string> with_db(std::vector<std::string> args) const {
    args.insert(args.end(), {"--db", db_});
    return args;
  }

  testsupport::TempDir records_;
  testsupport::TempDir work_;
  // Initialised from work_, which must therefore be declared first. The database lives apart from
  // records_, so the import does not come across it.
  std::string db_ = "sqlite:" + (work_.path() / "r.db").string();
  std::string broken_;
};

TEST_F(CliResults, ImportStoresEachRecordOnceAndNamesTheRefused) {
  const auto first = kav_cli(with_db({"records", "import", records_.path().string()}));
  // One refused file is enough for exit code 1, although the five good records are stored.
  EXPECT_EQ(first.exit_code, 1);
  const std::string moved = (records_.path() / "rejected" / "FAIL_cut.json").string();
  EXPECT_EQ(first.out.rfind("refused " + broken_ + ": not JSON: ", 0), 0u) << first.out;
  EXPECT_NE(first.out.find(" (moved to " + moved + ")\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("\nstored 5 records, already stored 0, refused 1\n"), std::string::npos) << first.out;
  // The 6 are the five records and the cut file.
  EXPECT_EQ(first.err, "kav-cli: records: 1 of 6 record files refused\n");
  // The reason is kept beside the moved file under the same name with .why added.
  EXPECT_NE(records_.read("rejected/FAIL_cut.json.why").find("not JSON"), std::string::npos);

  // The refused file now lies in the rejected folder, where the import does not look again, so the
  // second run refuses nothing and ends with 0.
  const auto again = kav_cli(with_db({"records", "import", records_.path().string()}));
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "stored 0 records, already stored 5, refused 0\n");
  const auto yield = kav_cli(with_db({"yield", "--csv"}));
  ASSERT_EQ(yield.exit_code, 0) << yield.err;
  // Four tests, a1 to a4; three passed; a1 and a4 passed at the first try, 2 of 4 or 0.5000; a2
  // passed after a retry. Storing the records twice would double the counts.
  EXPECT_NE(yield.out.find("\nKAV200-L7,all,4,3,0.5000,1\n"), std::string::npos) << "imported twice:\n" << yield.out;
}

// Files that are no records, among good ones: each refused and moved aside,
// every other stored; a FIFO does not hold the import up.
TEST_F(CliResults, HostileFilesStopNoImport) {
  // Takes the fixture's own broken file away, so that the refusals counted below are those of the
  // three files made here.
  std::filesystem::remove(broken_);
  std::string overflow = testsupport::make_record(RecordSpec{"overflow"}).dump(2);
  const auto at = overflow.find("\"duration_s\": ");
  // Exchanges the number up to the next comma in the text itself, since 1e400 is beyond the
  // largest double (about 1.8e308) and could not be set through the JSON object.
  overflow.replace(at, overflow.find(',', at) - at, "\"duration_s\": 1e400");
  records_.write("FAIL_0_overflow.json", overflow);
  // Well-formed brackets, 1.5 million deep: enough to exhaust the stack of a reader that calls
  // itself for each level, hence the limit on depth that the message must name.
  records_.write("FAIL_0_deep.json", std::string(1'500'000, '[') + std::string(1'500'000, ']'));
  ASSERT_EQ(mkfifo((records_.path() / "FAIL_0_fifo.json").c_str(), 0600), 0);
  const auto result = testsupport::run_process(KAV_CLI_PATH, with_db({"records", "import", records_.path().string()}),
                                               {0, 30s, {}, {}});
  EXPECT_EQ(result.exit_code, 1) << result.out;
  EXPECT_NE(result.out.find("\nstored 5 records, already stored 0, refused 3\n"), std::string::npos) << result.out;
  for (const char* name : {"FAIL_0_overflow.json", "FAIL_0_deep.json", "FAIL_0_fifo.json"}) {
    EXPECT_NE(result.out.find("refused " + (records_.path() / name).string() + ":"), std::string::npos) << name;
    // The FIFO is moved aside like the regular files, so the next import does not meet it again.
    EXPECT_TRUE(std::filesystem::exists(records_.path() / "rejected" / name)) << name;
  }
  EXPECT_NE(result.out.find("nested deeper than 64 levels"), std::string::npos) << result.out;
}

// A record id stored with other content: a forged or wrong file does not
// change a stored verdict unless --replace says so.
TEST_F(CliResults, AStoredIdWithOtherContentIsRefusedUnlessReplaced) {
  std::filesystem::remove(broken_);
  ASSERT_EQ(kav_cli(with_db({"records", "import", records_.path().string()})).exit_code, 0);
  testsupport::TempDir forged;
  // The same as the fixture's a1, so it counts as already stored and not as a conflict. The a2
  // that follows has the stored id but a failed verdict.
  testsupport::write_record(
      forged, "PASS_a1", testsupport::make_record({"a1", "KAV200-L7", 1, "PASS", 1, "2026-12-15T12:00:00.000+01:00"}));
  const std::string other = testsupport::write_record(
      forged, "FAIL_a2",
      testsupport::make_record({"a2", "KAV200-L7", 1, "FAIL", 1, "2026-12-16T08:00:00.000+01:00", "rf_tx"}));
  const auto refused = kav_cli(with_db({"records", "import", forged.path().string()}));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "refused " + other +
                             ": record a2 is stored with other content (--replace stores this one over it)\n"
                             "stored 0 records, already stored 1, refused 1\n");
  EXPECT_TRUE(std::filesystem::exists(other)) << "a record, not a broken file: left where it is";
  auto yield = kav_cli(with_db({"yield", "--csv"}));
  // The figures are those of the first import, so the refused file has left the stored a2 as it
  // was.
  EXPECT_NE(yield.out.find("\nKAV200-L7,all,4,3,0.5000,1\n"), std::string::npos) << yield.out;

  const auto replaced = kav_cli(with_db({"records", "import", forged.path().string(), "--replace"}));
  EXPECT_EQ(replaced.exit_code, 0) << replaced.out;
  EXPECT_EQ(replaced.out, "stored 1 records, already stored 1, refused 0\n");
  yield = kav_cli(with_db({"yield", "--csv"}));
  // a2 now counts as failed: passed drops from 3 to 2 and the passes after a retry from 1 to 0.
  // The first-pass yield stays at 0.5000, as a2 was not part of it before either.
  EXPECT_NE(yield.out.find("\nKAV200-L7,all,4,2,0.5000,0\n"), std::string::npos) << yield.out;
}

TEST_F(CliResults, YieldAsTableAndCsv) {
  std::filesystem::remove(broken_);
  ASSERT_EQ(kav_cli(with_db({"records", "import", records_.path().string()})).exit_code, 0);

  // Leaves out a1 of the day before. KAV200-L7 then has a2, a3 and a4: two passed, but a4 alone at
  // the first try, so 1 of 3 or 33.3%. The module table goes by the verdict of a module's first
  // test, retry or not, so a2 counts there and 2 of 4 modules give 50.0%.
  const auto table = kav_cli(with_db({"yield", "--since", "2026-12-16T00:00:00+01:00"}));
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.out,
            "family       slot  tested  passed  first-pass yield  passed after RF retry\n"
            "KAV110        all       1       0              0.0%                      0\n"
            "KAV110          1       1       0              0.0%                      0\n"
            "KAV200-L7     all       3       2             33.3%                      1\n"
            "KAV200-L7       1       1       1              0.0%                      1\n"
            "KAV200-L7       2       2       1             50.0%                      0\n"
            "\n"
            "failing step                       count\n"
            "flash, id                              1\n"
            "rf_tx                                  1\n"
            "\n"
            " modules  first-pass yield  final yield  retested\n"
            "       4             50.0%        50.0%         0\n"
            "\n"
            "refused step                       count\n"
            "no refused tests\n");

  // The CSV gives yields as fractions with four decimals, where the table has percentages, and
  // quotes the failing step because of its comma.
  const auto csv = kav_cli(with_db({"yield", "--family", "KAV110", "--csv"}));
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "family,slot,tested,passed,first_pass_yield,passed_after_rf_retry\n"
            "KAV110,all,1,0,0.0000,0\n"
            "KAV110,1,1,0,0.0000,0\n"
            "\n"
            "failing_step,count\n"
            "\"flash, id\",1\n"
            "\n"
            "modules,first_pass_yield,final_yield,retested\n"
            "1,0.0000,0.0000,0\n"
            "\n"
            "refused_step,count\n");

  // A plain date is accepted too. With nothing to count, the yields are printed as zero and not
  // divided by zero tests, and the tables for steps say that they are empty.
  const auto empty = kav_cli(with_db({"yield", "--since", "2027-01-01"}));
  EXPECT_EQ(empty.out,
            "family       slot  tested  passed  first-pass yield  passed after RF retry\n"
            "no tested modules\n\n"
            "failing step                       count\n"
            "no failed tests\n"
            "\n"
            " modules  first-pass yield  final yield  retested\n"
            "       0              0.0%         0.0%         0\n"
            "\n"
            "refused step                       count\n"
            "no refused tests\n");
}

// By module: the first test's verdict beside the last's, the refused tests
// apart, as a table and as CSV.
TEST(CliModuleYield, FirstPassBesideFinalYield) {
  testsupport::TempDir records;
  testsupport::TempDir work;
  // Numbers the files, so that the records do not overwrite one another.
  int n = 0;
  for (const auto& record : testsupport::module_yield_records(1797404400000))  // 2026-12-16T08:00+01:00
    testsupport::write_record(records, "FAIL_" + std::to_string(++n), record);
  const std::string db = "sqlite:" + (work.path() / "r.db").string();
  ASSERT_EQ(kav_cli({"records", "import", records.path().string(), "--db", db}).exit_code, 0);

  const auto table = kav_cli({"yield", "--db", db});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  // Of the 4 modules 2 passed their first test, 50.0%, and 3 their last, 75.0%. The two refused
  // tests are listed by step and are not part of these figures.
  const std::string modules =
      "\n"
      " modules  first-pass yield  final yield  retested\n"
      "       4             50.0%        75.0%         2\n"
      "\n"
      "refused step                       count\n"
      "MES CHECK FIELDS:                      1\n"
      "RETEST LIMIT FIELDS:                   1\n";
  EXPECT_NE(table.out.find("failing step"), std::string::npos) << table.out;
  // Compares the end of the output with the expected text. The min keeps the start position from
  // wrapping below zero when the output is shorter, so that case fails as a plain mismatch.
  EXPECT_EQ(table.out.substr(table.out.size() - std::min(table.out.size(), modules.size())), modules) << table.out;

  // the modules first tested from 08:05 on, and the refusals since
  const auto csv = kav_cli({"yield", "--db", db, "--since", "2026-12-16T08:05:00+01:00", "--csv"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  // One module was first tested before 08:05 and drops out, and it had passed at once: the passes
  // go from 2 of 4 to 1 of 3 and from 3 of 4 to 2 of 3. Both retested modules remain.
  const std::string later =
      "\nmodules,first_pass_yield,final_yield,retested\n"
      "3,0.3333,0.6667,2\n"
      "\nrefused_step,count\n"
      "MES CHECK FIELDS:,1\n"
      "RETEST LIMIT FIELDS:,1\n";
  EXPECT_EQ(csv.out.substr(csv.out.size() - std::min(csv.out.size(), later.size())), later) << csv.out;
}

TEST_F(CliResults, WrongArgumentsAndDatabaseErrors) {
  // Wrong options and actions give 2. A database or directory that cannot be used gives 1, as the
  // command line itself is in order.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  } cases[] = {
      {{"yield"}, 2, "--db is required"},
      {with_db({"yield", "--since", "16.12.2026"}), 2, "--since takes a date YYYY-MM-DD or an ISO 8601 time"},
      {with_db({"yield", "--family", "KAV999"}), 2, "unknown chip family 'KAV999'"},
      {with_db({"records", "export", "x"}), 2, "unknown action 'export'"},
      {with_db({"records", "import"}), 2, "DIR is missing"},
      {{"yield", "--db", "postgresql://line:secret@db/yield"}, 1, "password"},
      {{"yield", "--db", "mysql://db/yield"}, 1, "unknown kind of database"},
      {{"yield", "--db", "postgresql://postgres@127.0.0.1:1/none"}, 1, "cannot connect"},
      {with_db({"records", "import", "/nonexistent/records"}), 1, "/nonexistent/records is not a directory"},
  };
  for (const auto& c : cases) {
    const auto result = kav_cli(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

// A mistyped database path is refused and left uncreated, unless --create
// asks for an empty database.
TEST_F(CliResults, YieldNeedsAnExistingDatabase) {
  const std::filesystem::path missing = work_.path() / "no" / "such" / "x.db";
  const auto refused = kav_cli({"yield", "--db", "sqlite:" + missing.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "kav-cli: yield: no results database at " + missing.string() + " (--create makes an empty one)\n");
  EXPECT_EQ(refused.out, "");
  // Two levels up from the file is the first folder that does not exist. If it is still absent, no
  // part of the path was made on the way to the refusal.
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path().parent_path()));

  // A directory does exist, so it gets a message of its own and not the hint about --create.
  const auto directory = kav_cli({"yield", "--db", "sqlite:" + work_.path().string()});
  EXPECT_EQ(directory.exit_code, 1);
  EXPECT_EQ(directory.err, "kav-cli: yield: " + work_.path().string() + " is not a database file\n");

  // --create also makes the missing folders above the file. The new database is then reported on
  // at once, as one without tests.
  const auto created = kav_cli({"yield", "--db", "sqlite:" + missing.string(), "--create"});
  EXPECT_EQ(created.exit_code, 0) << created.err;
  EXPECT_NE(created.out.find("no tested modules\n"), std::string::npos) << created.out;
  EXPECT_TRUE(std::filesystem::is_regular_file(missing));
  // Without --create this time: the file made above has to be accepted as an existing database.
  EXPECT_EQ(kav_cli({"yield", "--db", "sqlite:" + missing.string()}).exit_code, 0);
}

}  // namespace
