// kav-cli cfx show: a record file as its UnitsTested message.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <regex>

#include "cfx/messages.h"
#include "common/text_util.h"
#include "results/test_record.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/test_records.h"

namespace {

using Json = nlohmann::ordered_json;

testsupport::ProcessResult kav_cli(const std::vector<std::string>& args) {
  return testsupport::run_process(KAV_CLI_PATH, args);
}

// Writes one failed record to a file and keeps the same JSON in record_, so a test can compare
// what the program prints for the file with what the library makes of the record in memory.
class CliCfx : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::RecordSpec spec{"4b1e2c57-9d0a-4f6e-8a3b-2c5d7e9f1a3b", "KAV200-L7", 3, "FAIL", 2};
    spec.failing_key = "sync";
    spec.txpwr = {21.5, std::nullopt};
    record_ = testsupport::make_record(spec);
    // Added to the finished record before it is written to the file; the same name has to come
    // back as RecipeName in the message.
    record_["threshold_workbook"] = "Threshold.xlsx";
    path_ = testsupport::write_record(dir_, "FAIL_x", record_);
  }

  testsupport::TempDir dir_;
  Json record_;
  std::string path_;
};

TEST_F(CliCfx, ShowPrintsTheRecordsUnitsTestedInItsEnvelope) {
  // Taken before the program starts, so that the message's time must lie between this and the
  // clock after the run. Both are in milliseconds, which is why the time stamp is parsed with its
  // milliseconds below.
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  const auto result = kav_cli({"cfx", "show", path_});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The newline and two spaces show that the output is indented. This has to be checked on the raw
  // text, as parsing drops the layout.
  ASSERT_TRUE(common::contains(result.out, "\n  \"MessageName\": ")) << "not indented:\n" << result.out;
  const Json json = Json::parse(result.out);

  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  // The ordered JSON type keeps keys in the order printed, so this comparison fails on a reordered
  // envelope as well as on a missing or extra key.
  EXPECT_EQ(keys, (std::vector<std::string>{"MessageName", "Version", "TimeStamp", "UniqueID", "Source", "Target",
                                            "RequestID", "MessageBody"}));
  EXPECT_EQ(json["MessageName"], "CFX.Production.TestAndInspection.UnitsTested");
  EXPECT_EQ(json["Version"], "2.1");
  EXPECT_EQ(json["Source"], "kav.station.station-7");
  EXPECT_EQ(json["Target"], nullptr);
  EXPECT_EQ(json["RequestID"], nullptr);
  const std::string id = json["UniqueID"];
  // The pattern is a random (version 4) UUID in lower case: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  const qint64 stamped =
      QDateTime::fromString(QString::fromStdString(json["TimeStamp"].get<std::string>()), Qt::ISODateWithMs)
          .toMSecsSinceEpoch();
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, QDateTime::currentMSecsSinceEpoch());

  // the body is the library's for the record, with the host as the tester
  Json body = Json::object({{"$type", "CFX.Production.TestAndInspection.UnitsTested, CFX"}});
  // $type is put in first and update() appends the library's fields behind it. The comparison is
  // of dumped text, so the order of the fields counts as well as their values.
  body.update(cfx::units_tested(results::from_json(record_), {"station-7", "Threshold.xlsx"}).body);
  EXPECT_EQ(json["MessageBody"].dump(2), body.dump(2));
  EXPECT_EQ(json["MessageBody"]["Tester"]["OperatorIdentifier"], "station-7");
  EXPECT_EQ(json["MessageBody"]["RecipeName"], "Threshold.xlsx");
  const Json& unit = json["MessageBody"]["TestedUnits"][0];
  EXPECT_EQ(unit["UnitIdentifier"], "SN-4b1e2c57-9d0a-4f6e-8a3b-2c5d7e9f1a3b");
  EXPECT_EQ(unit["UnitPositionNumber"], 3);
  EXPECT_EQ(unit["OverallResult"], "Failed");

  const auto again = kav_cli({"cfx", "show", path_});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // The same record shown twice gives two messages, so the id must be made anew for each run and
  // not derived from the record.
  EXPECT_NE(Json::parse(again.out)["UniqueID"], id);
}

TEST_F(CliCfx, UnreadableRecordAndWrongUsage) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err_start;
  };
  const std::string missing = (dir_.path() / "none.json").string();
  const std::string no_record = dir_.write("FAIL_y.json", R"({"schema_version": 1})");
  // A file that cannot be used as a record ends with 1 and is named in the message; a wrong
  // command line ends with 2. The publish case passes a good record, so the action is the one
  // thing wrong with it.
  const Case cases[] = {
      {{"cfx", "show", missing}, 1, "kav-cli: cfx show: " + missing},
      {{"cfx", "show", no_record}, 1, "kav-cli: cfx show: " + no_record},
      {{"cfx", "publish", path_}, 2, "kav-cli: cfx: unknown action 'publish'"},
      {{"cfx", "show"}, 2, "kav-cli: cfx: "},
  };
  for (const Case& c : cases) {
    const auto result = kav_cli(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args.back();
    // rfind from position 0 can match at the start alone, so this is a prefix test; the reason
    // that follows the prefix is left open.
    EXPECT_EQ(result.err.rfind(c.err_start, 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
