/*
 * Supplies one fixed test record and a check of record files against the JSON schema.
 * sample_record returns the record by value, so a test can alter its copy without touching others.
 * schema_errors runs a separate Python script on a file already written and turns any exit code
 * but 0 into text, so an empty string means that the file conforms.
 */
#pragma once

#include <filesystem>
#include <string>

#include "results/test_record.h"
#include "support/run_process.h"
#include "support/timing.h"

namespace recordtest {

// A failed module's record with every member set and numbers that a
// comma-decimal locale would spoil.
inline results::TestRecord sample_record() {
  results::TestRecord record;
  record.record_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  record.station = {"LINE3-PC2", "customer_test_tool_v1.0.3", "F01"};
  record.slot = 2;
  record.chip_family = "KAV200-L7";
  record.part_number = "KAV200-L7A";
  record.mac = "240AC4020001";
  // A text and a number side by side, so the two kinds of value must be kept apart when written.
  record.serial_number = {{"sn", "A-17"}, {"lot", 4}};
  record.start_time = "2026-12-16T10:15:02.123+01:00";
  record.end_time = "2026-12-16T10:15:14.468+01:00";
  // Agrees with the times above: 14.468 less 2.123 seconds is 12.345.
  record.duration_s = 12.345;
  record.verdict = results::Verdict::fail;
  record.error = results::ErrorInfo{"E06-000", "RF TEST FIELDS:"};
  // The text holds a real line break, which JSON allows only in escaped form.
  record.failing_step = results::FailingStep{"RF TEST FIELDS:", "--<tx test fail\nend test sequence>--"};
  record.rf_passes = 2;
  record.steps = {{"SYNC", "2026-12-16T10:15:02.124+01:00", 1.5, "PASS"},
                  {"RF TEST FIELDS:", "2026-12-16T10:15:05.000+01:00", 7.25, "FAIL"}};
  // Numbers are missing in differing places and one is 0, so an absent value must not come out as
  // zero.
  record.rf_items = {{"TXP_RES_0", 50, 60, 90.5, "FAIL", 1},
                     {"FREQ_OFFSET", -1.5, std::nullopt, std::nullopt, "PASS", 2},
                     {"RF GAIN", std::nullopt, 0, 255, "PASS", 2}};
  record.efuse_words = {"0x00000000", "0x240ac402"};
  record.flash_id = "0x1640c8";
  record.threshold_workbook_sha256 = std::string(64, 'a');
  record.ram_image_sha256 = std::nullopt;
  record.settings_sha256 = std::string(64, 'c');
  record.testflow_sha256 = std::nullopt;
  record.user = "anna";
  record.test_flow = {{"ANALOG", 2}, {"GPIO_TEST_VAL", "0x1234"}};
  return record;
}

// The schema's complaints about the record files, empty when they conform;
// the schema is checked by python3's jsonschema, not by the station's code.
inline std::string schema_errors(const std::filesystem::path& record) {
  using namespace std::chrono_literals;
  testsupport::RunLimits limits;
  // Bounds the run, so a hanging interpreter fails the test instead of stalling it.
  limits.time = testsupport::within(60s);
  const auto result = testsupport::run_process(KAV_SOURCE_DIR "/tests/results/validate_record.py",
                                               {KAV_SOURCE_DIR "/docs/record.schema.json", record.string()}, limits);
  if (result.exit_code == 0) return {};
  return "exit " + std::to_string(result.exit_code) + ": " + result.out + result.err;
}

}  // namespace recordtest
