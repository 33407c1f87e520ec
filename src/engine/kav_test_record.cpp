// The slot thread's test record: started with the test, fed by the
// sequence, written to ./record when the test ends.
#include <ctime>
#include <exception>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/config_file_handle.h"
#include "common/console_print.h"
#include "common/local_time.h"
#include "common/text_util.h"
#include "engine/kav_test_p.h"
#include "engine/pending_records.h"
#include "results/record_file.h"

namespace engine {

namespace {

// A serial number as the window hands it over: JSON text, which a text
// that does not parse stays.
nlohmann::ordered_json serial_json(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(*text, nullptr, false);
  return value.is_discarded() ? nlohmann::ordered_json(*text) : value;
}

// "%Y-%m-%d-%H-%M-%S" local, as in the names of the log and report files.
std::string file_time_stamp(std::chrono::system_clock::time_point when) {
  const std::tm local = common::local_tm(std::chrono::system_clock::to_time_t(when));
  return common::format_text("%04d-%02d-%02d-%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                             local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

void kav_testThread::Impl::start_record() {
  results::TestRecord known;
  const std::string* fac_sid = common::find_setting(*dutconfig_source_.get(), "common_conf", "fac_sid");
  known.station = {frame.pcName(), tool_ver, fac_sid ? *fac_sid : std::string()};
  known.slot = slot_num_;
  known.chip_family = params_.chip_type;
  known.part_number = params_.sub_chip_type;
  known.serial_number = serial_json(frame.serial_number(slot_text()));
  known.threshold_workbook_sha256 = workbook_sha256_;
  known.settings_sha256 = settings_sha256_;
  known.testflow_sha256 = testflow_sha256_;
  known.user = frame.operator_name(slot_text());
  if (!workbook_name_.empty()) known.threshold_workbook = workbook_name_;
  known.test_flow = testflow_json(*testflow_);
  test_->record.start(std::move(known));
}

void kav_testThread::Impl::step_begin(std::string_view key, std::string_view image_path) {
  files_.record_time_begin(key, common::LogType::log_and_report, image_path);
  test_->record.begin_step(std::string(key));
  frame.step_begun(slot_text(), std::string(key));
}

void kav_testThread::Impl::step_end(std::string_view result) {
  files_.record_time_end(common::LogType::log_and_report, result);
  test_->record.end_step(result);
}

void kav_testThread::Impl::take_rf_items() {
  for (const rf::ItemRow& row : test_->rf_context.rf_item_list) {
    test_->record.add_rf_item(row.name, row.value, row.low, row.high, row.result, test_->rf_pass);
  }
}

void kav_testThread::Impl::end_record(results::Verdict verdict, const std::string& message) {
  if (verdict == results::Verdict::error) {
    // the rows of a pass that broke off before its report took them
    take_rf_items();
    test_->rf_context.rf_item_list.clear();
  }
  test_->record.record().files_kept_fail = files_.kept_fail;
  const results::TestRecord& record = test_->record.finish(verdict, message);
  // the report's name as it stands after the result rename, so the pair
  // agrees; a test that made no report has a name of its own, with the MAC
  // when the ROM gave one
  std::string base;
  if (!files_.report_log_path.empty()) {
    base = results::report_base_name(files_.report_log_path);
  } else if (record.mac) {
    base =
        "FAIL_" + test_->live(LiveEntry::batch_sid) + "_" + *record.mac + "_" + file_time_stamp(files_.test_start_time);
  } else {
    base = results::nomac_base_name(test_->live(LiveEntry::batch_sid), slot_num_, files_.test_start_time);
  }
  try {
    frame.record_written(results::write_record_file(workdir_, base, record));
  } catch (const std::exception& error) {
    common::try_print(std::string("test record not written: ") + error.what());
    // kept until there is room for it; a full disk is the station's fault, not the module's
    const std::string dropped = pending_records().keep(workdir_, base, record);
    if (!dropped.empty()) common::try_print("test record dropped, too many waiting: " + dropped);
  }
  frame.module_tested(record);
}

}  // namespace engine
