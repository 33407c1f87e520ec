#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "results/test_record.h"

namespace results {

// A figure of a report row as the record carries it: a decimal or "0x"
// hexadecimal number in the "C" form; empty for anything else.
std::optional<double> record_number(std::string_view text);

// Gathers the record of one module while its test runs: the steps as they
// begin and end, the RF figures, the failure, and the end. The slot thread
// owns one and feeds it from its own thread only.
class RecordBuilder {
 public:
  // Starts the record of a new test from what is known before it: station,
  // slot, family, part, serial number, test flow, workbook digest. Gives it
  // a fresh id and the start time; forgets the previous test.
  void start(TestRecord known);
  // Whether a test was started and has neither ended nor been dropped.
  bool open() const { return open_; }
  // The record as far as it goes, for the members the test sets directly
  // (MAC, eFuse words, flash id, RAM image digest, RF passes).
  TestRecord& record() { return record_; }

  // Opens a step; a step still open is closed first as passed.
  void begin_step(std::string key);
  // Closes the open step with "PASS", "FAIL" or "ERROR"; nothing when none is open.
  void end_step(std::string_view result);
  void add_rf_item(std::string item, std::string_view value, std::string_view low, std::string_view high,
                   std::string_view result, int pass);
  // The judged failure: the open (else the last) step fails with the
  // message the operator saw and the error code it gave.
  void fail(std::string message, ErrorInfo error);

  // Ends the test: end time, duration and verdict. An unexpected error
  // names `message` and the step it broke, which ends as "ERROR". Gives the
  // finished record.
  const TestRecord& finish(Verdict verdict, std::string message = {});
  // The test gives no record (it tested no module).
  void drop() { open_ = false; }

 private:
  TestRecord record_;
  bool open_ = false;
  std::chrono::steady_clock::time_point started_;
  std::optional<std::chrono::steady_clock::time_point> step_started_;  // while a step is open
  std::string last_step_;
};

}  // namespace results
