// The retest limit: a module tested max_attempts times already is refused
// before its RAM load, by any station of the line.
#include "common/console_print.h"
#include "engine/kav_test_p.h"

namespace engine {

void kav_testThread::Impl::retest_limit_step() {
  if (params_.max_attempts == 0) return;
  step_begin("RETEST LIMIT FIELDS:");
  const std::optional<int> attempts = frame.attempts(test_->record.record());
  const std::string limit = "max_attempts " + std::to_string(params_.max_attempts);
  if (!attempts) {
    // a worn-out module must not pass for want of an answer; the refusal
    // counts as no attempt, so the module loses nothing by it
    const std::string line = "RETEST LIMIT NOT CHECKED: the module's tests could not be counted, " + limit;
    l_print(common::LogType::log_and_report, line);
    ui_print_text(line);
    CHECK(resflag_value::kFail, "--<RETEST LIMIT NOT CHECKED>--", step_code::kTest);
  }
  const std::string line = "RETEST LIMIT: tested " + std::to_string(*attempts) + " times before, " + limit;
  l_print(common::LogType::log_and_report, line);
  if (*attempts >= params_.max_attempts) ui_print_text(line);
  CHECK(*attempts >= params_.max_attempts ? resflag_value::kFail : resflag_value::kPass, "--<RETEST LIMIT>--",
        step_code::kTest);
  step_end("PASS");
}

}  // namespace engine
