/*
 * Builds a test's record from start to finish, with at most one step open at a time. Whether a
 * step is open is held in step_started_, and closing clears it, so fail and finish can both close
 * the step and only the first one counts. Times of day come from the system clock, durations from
 * the steady clock, which a clock adjustment during the test does not disturb.
 */
#include "results/record_builder.h"

#include <cmath>
#include <utility>

#include "common/numbers.h"
#include "common/text_util.h"
#include "results/record_time.h"

namespace results {

std::optional<double> record_number(std::string_view text) {
  // JSON has no infinity and no NaN
  if (const auto decimal = common::parse_decimal(text)) {
    return std::isfinite(*decimal) ? decimal : std::nullopt;
  }
  // bare digits such as "12" were decimal above; hexadecimal needs its "0x"
  if (common::to_lower(text).find("0x") == std::string::npos) return std::nullopt;
  // "0x1F" gives 31.
  if (const auto hex = common::parse_hex(text)) return static_cast<double>(*hex);
  return std::nullopt;
}

void RecordBuilder::start(TestRecord known) {
  const auto now = std::chrono::system_clock::now();
  started_ = std::chrono::steady_clock::now();
  record_ = std::move(known);
  // Set after the move, which would otherwise overwrite the new id and start time.
  record_.record_id = new_record_id();
  record_.start_time = iso_time(now);
  // A dropped test may leave a step open; without this, the first begin_step would close a step in
  // the new record's empty list.
  step_started_.reset();
  last_step_.clear();
  open_ = true;
}

void RecordBuilder::begin_step(std::string key) {
  if (step_started_) end_step("PASS");
  step_started_ = std::chrono::steady_clock::now();
  // Entered as passed with no duration; end_step fills in both.
  record_.steps.push_back({key, iso_time(std::chrono::system_clock::now()), 0, "PASS"});
  last_step_ = std::move(key);
}

void RecordBuilder::end_step(std::string_view result) {
  if (!step_started_) return;
  StepRecord& step = record_.steps.back();
  step.duration_s = rounded_seconds(std::chrono::steady_clock::now() - *step_started_);
  step.result = std::string(result);
  step_started_.reset();
}

void RecordBuilder::add_rf_item(std::string item, std::string_view value, std::string_view low, std::string_view high,
                                std::string_view result, int pass) {
  // A value or limit that is no number stays empty. "pass" in any case counts as PASS, all else,
  // even an empty result, as FAIL.
  record_.rf_items.push_back({std::move(item), record_number(value), record_number(low), record_number(high),
                              common::to_upper(std::string(result)) == "PASS" ? "PASS" : "FAIL", pass});
}

void RecordBuilder::fail(std::string message, ErrorInfo error) {
  // Names the last step begun, even if it is closed already.
  record_.failing_step = FailingStep{last_step_, std::move(message)};
  record_.error = std::move(error);
  end_step("FAIL");
}

const TestRecord& RecordBuilder::finish(Verdict verdict, std::string message) {
  if (verdict == Verdict::error) {
    record_.failing_step = FailingStep{last_step_, std::move(message)};
    end_step("ERROR");
  }
  // Does nothing after an error or an earlier fail, as the step is closed by then.
  end_step(verdict == Verdict::pass ? "PASS" : "FAIL");
  record_.end_time = iso_time(std::chrono::system_clock::now());
  record_.duration_s = rounded_seconds(std::chrono::steady_clock::now() - started_);
  record_.verdict = verdict;
  open_ = false;
  // Refers to the builder's own record, which the next start replaces.
  return record_;
}

}  // namespace results
