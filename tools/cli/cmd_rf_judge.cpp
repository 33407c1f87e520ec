// Re-judges a captured RF log against a workbook: one RF pass as the slot
// runs it with no retry left, printing the lines it writes to the report.
#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "common/file_util.h"
#include "common/log_line.h"
#include "common/text_util.h"
#include "engine/family_rf.h"
#include "rf/rf_gain_tx_rx.h"

namespace cli {

namespace {

// Report lines to standard output; log lines to a scratch log file, where
// the analog test reads its figures back.
class JudgeLog : public common::SlotLog {
 public:
  explicit JudgeLog(std::string log_path) : log_path_(std::move(log_path)) {}
  void l_print(common::LogType type, const std::string& text) override {
    const std::string line = common::log_file_line(type, text);
    if (!line.empty()) std::ofstream(log_path_, std::ios::app | std::ios::binary) << line;
    if (common::goes_to_report(type)) std::cout << text << '\n';
    // why the figures could not be read goes only to the log, which the
    // engineer never sees here: say it before the verdict
    if (type == common::LogType::log && after_exception_) std::cout << "analog test exception: " << text << '\n';
    after_exception_ = type == common::LogType::log && text == "analog test exception";
  }
  void ui_print(const std::string&) override {}

 private:
  std::string log_path_;
  bool after_exception_ = false;
};

// The first piece of the text, split at CR, that holds the pattern in any
// case, without its LF characters.
void test_log_print(common::SlotLog& log, const std::string& text, const std::string& pattern) {
  std::istringstream pieces(text);
  for (std::string piece; std::getline(pieces, piece, '\r');) {
    if (common::to_lower(piece).find(common::to_lower(pattern)) == std::string::npos) continue;
    log.l_print(common::LogType::report, common::replace_all(piece, "\n", ""));
    return;
  }
}

// A final failure of an RF item: the rows so far, then the item error text.
int final_failure(rf::RfContext& context, const std::string& message) {
  const std::string item_error = common::to_upper(common::replace_all(message, "\nEND TEST SEQUENCE", ""));
  rf::analysys_rf_test_item(context);
  context.log.l_print(common::LogType::report, item_error);
  std::cout << "verdict: FAIL\n";
  return kFailure;
}

}  // namespace

int run_rf_judge(const ParsedArgs& args) {
  const std::string family = args.text("--family");
  const bool analog = !args.flag("--no-analog"), tx = !args.flag("--no-tx"), rx = !args.flag("--no-rx");
  rf::ThresholdDict limits;
  rf::CaptureResult capture;
  try {
    limits = rf::get_threshold_dict("ATE", args.text("--workbook"));
    capture.text = common::read_file(args.positional[0], common::kMaxRfLogFile);
  } catch (const std::exception& error) {
    return fail(error.what());
  }

  std::error_code no_temp;
  const auto temp = std::filesystem::temp_directory_path(no_temp);
  if (no_temp) return fail("no directory for the scratch log: " + no_temp.message() + " (check TMPDIR)");
  const auto scratch = temp / ("kav-rf-judge-" + std::to_string(QCoreApplication::applicationPid()) + ".log");
  JudgeLog log(scratch.string());
  rf::RfContext context(log, limits);
  context.family = engine::family_rf(family);
  context.logpath = scratch.string();
  int status = kOk;
  try {
    log.l_print(common::LogType::report, "rf test start test 1 time...");
    for (const char* pattern : {"phy_version", "CHIP_VERSION", "CHIP_ID"}) test_log_print(log, capture.text, pattern);
    log.l_print(common::LogType::report, "RF RELATED TEST:");
    log.l_print(common::LogType::report, "\nTESTITEM           TESTVALUE           SPEC_L    SPEC_H    RESULT");
    if (analog && rf::rf_test_analogtest(context, capture) != 0) {
      status = final_failure(context, " --<ANALOG TEST FAIL\nEND TEST SEQUENCE>--");
    } else if (analog && rf::rf_gain_test(context, capture) != 0) {
      status = final_failure(context, " --<RF GAIN TEST FAIL>--");
    } else if (tx && rf::rf_test_txtest(context, capture) != 0) {
      status = final_failure(context, "--<TX TEST FAIL\nEND TEST SEQUENCE>--");
    } else if (rx && rf::rf_test_rxtest(context, capture) != 0) {
      status = final_failure(context, "--<RX TEST FAIL\nEND TEST SEQUENCE>--");
    } else {
      if (analog || tx || rx) rf::analysys_rf_test_item(context);
      std::cout << "verdict: PASS\n";
    }
  } catch (const std::exception& error) {
    std::cout << "verdict: ERROR " << error.what() << '\n';
    status = kJudgeError;
  }
  std::error_code ignored;
  std::filesystem::remove(scratch, ignored);
  return status;
}

}  // namespace cli
