// The record's JSON form: members in the contract's order, the round trip
// through a file in any locale, and the refusal of files that are no record.
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/text_util.h"
#include "record_fixture.h"
#include "results/record_reader.h"
#include "results/test_record.h"
#include "support/scoped_locale.h"
#include "support/temp_dir.h"

namespace {

using Json = nlohmann::ordered_json;

// ordered_json keeps members in insertion order, so items() returns the keys as to_json added
// them, and the vector comparison fails on a missing, extra or swapped member. threshold_workbook
// is absent from the list because the sample leaves it unset; the round trip below sets it and
// finds it just before test_flow.
TEST(TestRecordJson, MembersInContractOrder) {
  const Json json = results::to_json(recordtest::sample_record());
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  const std::vector<std::string> contract{"schema_version", "record_id", "station",       "slot",         "chip_family",
                                          "part_number",    "mac",       "serial_number", "start_time",   "end_time",
                                          "duration_s",     "verdict",   "error",         "failing_step", "rf_passes",
                                          "steps",          "rf_items",  "efuse_words",   "flash_id",     "user",
                                          "sha256",         "test_flow"};
  EXPECT_EQ(keys, contract);
  // dump() without an indent gives compact text, so comparing strings also pins the member order
  // inside nested objects.
  EXPECT_EQ(json["station"].dump(),
            R"({"host":"LINE3-PC2","tool_version":"customer_test_tool_v1.0.3","fac_sid":"F01"})");
  // A limit that is not set is written as null, not left out, so a reader finds the same members
  // in every figure.
  EXPECT_EQ(json["rf_items"][1].dump(),
            R"({"item":"FREQ_OFFSET","value":-1.5,"low":null,"high":null,"result":"PASS","pass":2})");
  EXPECT_EQ(json["sha256"]["ram_image"], nullptr);
}

class TestRecordRoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(TestRecordRoundTrip, FileReadsBackAsWritten) {
  // A German locale has a decimal comma. Number formatting or parsing that follows the C locale
  // would turn 12.345 into 12,345 or stop at the point, which the text checks and the exact
  // comparison below would show.
  testsupport::ScopedLocale locale(LC_ALL, GetParam());
  // A locale that is not installed fails the test here; otherwise the German case would pass
  // without having tried a decimal comma.
  ASSERT_TRUE(locale.ok()) << GetParam();
  results::TestRecord record = recordtest::sample_record();
  record.threshold_workbook = "Threshold.xlsx";
  const std::string text = results::record_text(record);
  EXPECT_TRUE(common::contains(text, "\"duration_s\": 12.345")) << text;
  // The expected text spans a line break and two blanks of indent, so it pins both the indented
  // form of record_text and the place of the optional member.
  EXPECT_TRUE(common::contains(text, "\"threshold_workbook\": \"Threshold.xlsx\",\n  \"test_flow\"")) << text;
  EXPECT_TRUE(common::contains(text, "\"high\": 90.5")) << text;

  testsupport::TempDir dir;
  const std::string path = dir.write("PASS_x.json", text);
  const results::TestRecord back = results::read_record_file(path);
  // Both sides are compared as JSON, which also covers the members that have no check of their own
  // below.
  EXPECT_EQ(results::to_json(back), results::to_json(record));
  EXPECT_EQ(back.duration_s, 12.345);
  EXPECT_EQ(back.threshold_workbook, "Threshold.xlsx");
  EXPECT_EQ(back.user, "anna");
  EXPECT_EQ(back.settings_sha256, std::string(64, 'c'));
  // A digest that was never set has to come back as no value, not as an empty text.
  EXPECT_EQ(back.testflow_sha256, std::nullopt);
  EXPECT_EQ(recordtest::schema_errors(path), "");
}

// A record of a version-1 station: what it lacks takes its default, and it
// is written back in its own form.
TEST(TestRecordJson, AVersionOneRecordStillReads) {
  // The current form is cut down to version 1 by removing user and the two digests. With version 2
  // the loss of user or settings is an error, as the refusal cases below show, so the version
  // number decides what may be absent.
  Json json = results::to_json(recordtest::sample_record());
  json["schema_version"] = 1;
  json.erase("user");
  json["sha256"].erase("settings");
  json["sha256"].erase("test_flow");
  testsupport::TempDir dir;
  const results::TestRecord back = results::read_record_file(dir.write("PASS_v1.json", json.dump()));
  EXPECT_EQ(back.schema_version, 1);
  EXPECT_EQ(back.user, "-");
  EXPECT_EQ(back.settings_sha256, std::nullopt);
  EXPECT_EQ(back.testflow_sha256, std::nullopt);
  EXPECT_EQ(back.threshold_workbook_sha256, std::string(64, 'a'));
  EXPECT_EQ(back.mac, "240AC4020001");
  // Writing must follow the record's own version: had to_json added user "-" or null digests, this
  // comparison would fail.
  EXPECT_EQ(results::to_json(back), json);
  const results::RecordRow row = results::record_row(json);
  EXPECT_EQ(row.record_id, back.record_id);
  // The row is made from the raw JSON and keeps the missing user as no value, whereas the
  // TestRecord above has the default "-".
  EXPECT_EQ(row.user, std::nullopt);
  EXPECT_EQ(row.settings_sha256, std::nullopt);
}

// The locale name cannot serve as test name, since GoogleTest takes only letters, digits and
// underscores there and "de_DE.UTF-8" has a point and a hyphen.
INSTANTIATE_TEST_SUITE_P(Locales, TestRecordRoundTrip, testing::Values("C", "de_DE.UTF-8"),
                         [](const auto& info) { return std::string(info.param[0] == 'C' ? "C" : "German"); });

// The text is a function, so the sample record is built when the case runs and not while the tests
// are being registered. The reason is a part of the expected message, not all of it.
struct BadRecord {
  const char* name;
  std::function<std::string()> text;
  const char* reason;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadRecord; without it a failure would print the struct's raw bytes.
void PrintTo(const BadRecord& param, std::ostream* out) {
  *out << param.name;
}

// Starts from a valid record and applies one change, so a refusal can be put down to that change
// alone.
std::string changed(const std::function<void(Json&)>& change) {
  Json json = results::to_json(recordtest::sample_record());
  change(json);
  return json.dump();
}

class TestRecordRefused : public testing::TestWithParam<BadRecord> {};

TEST_P(TestRecordRefused, NamesFileAndReason) {
  testsupport::TempDir dir;
  const std::string path = dir.write("FAIL_bad.json", GetParam().text());
  try {
    results::read_record_file(path);
    // Reached only if the read did not throw. An exception of another type passes the handler
    // below and fails the test as well.
    FAIL() << "read";
  } catch (const common::FileError& error) {
    EXPECT_EQ(error.file(), path);
    EXPECT_TRUE(common::contains(error.what(), path)) << error.what();
    EXPECT_TRUE(common::contains(error.reason(), GetParam().reason)) << error.reason();
  }
}

// CutShort ends inside the still open object, so it fails in the parser, while NoObject is valid
// JSON of the wrong kind and must get past it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TestRecordRefused,
    testing::Values(
        BadRecord{"Empty", [] { return std::string(); }, "not JSON"},
        BadRecord{"CutShort", [] { return changed([](Json&) {}).substr(0, 100); }, "not JSON"},
        BadRecord{"NoObject", [] { return std::string("[1, 2]"); }, "not a JSON object"},
        BadRecord{"NewerSchema", [] { return changed([](Json& j) { j["schema_version"] = 3; }); },
                  "schema version 3 is newer than the version 2"},
        BadRecord{"VersionTwoWithoutUser", [] { return changed([](Json& j) { j.erase("user"); }); },
                  "no member \"user\""},
        BadRecord{"VersionTwoWithoutSettingsDigest",
                  [] { return changed([](Json& j) { j["sha256"].erase("settings"); }); }, "no member \"settings\""},
        BadRecord{"NoVersion", [] { return changed([](Json& j) { j.erase("schema_version"); }); },
                  "no member \"schema_version\""},
        BadRecord{"NoVerdict", [] { return changed([](Json& j) { j.erase("verdict"); }); }, "no member \"verdict\""},
        BadRecord{"UnknownVerdict", [] { return changed([](Json& j) { j["verdict"] = "MAYBE"; }); },
                  "member \"verdict\" is not PASS, FAIL or ERROR"},
        BadRecord{"SlotAsText", [] { return changed([](Json& j) { j["slot"] = "2"; }); },
                  "member \"slot\" is not a whole number"},
        BadRecord{"ValueAsText", [] { return changed([](Json& j) { j["rf_items"][0]["value"] = "50"; }); },
                  "member \"value\" is not a number or null"},
        BadRecord{"StepsNoArray", [] { return changed([](Json& j) { j["steps"] = Json::object(); }); },
                  "member \"steps\" is not an array"},
        BadRecord{"NoStationHost", [] { return changed([](Json& j) { j["station"].erase("host"); }); },
                  "no member \"host\""}),
    [](const auto& info) { return std::string(info.param.name); });

// On Linux an input stream can open a directory and fail only at the first read, so a check of the
// open alone would not be enough for this case. The suite name does not clash, as the
// parameterised cases are registered under Cases/TestRecordRefused.
TEST(TestRecordRefused, DirectoryInsteadOfFile) {
  testsupport::TempDir dir;
  EXPECT_THROW(results::read_record_file(dir.path().string()), common::FileError);
}

}  // namespace
