#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "chip/kavDownloader.h"
#include "engine/kav_test.h"
#include "engine/module_test_p.h"
#include "engine/plugin.h"
#include "rf/rf_capture.h"
#include "rf/threshold_workbook.h"
#include "serial/serial_port.h"

namespace engine {

// What try_sync() gives.
namespace sync_result {
inline constexpr int kSynced = 0;
inline constexpr int kNoDownloadPort = -1;
inline constexpr int kNoAnswer = -99;  // six attempts without an answer, or a stop
}  // namespace sync_result

// The err_code of a CHECK: how STOPTEST ends a failed test.
namespace step_code {
inline constexpr int kPlain = 0;
inline constexpr int kSync = 1;  // with resflag kPortFatal: the port could not be opened
inline constexpr int kTest = 2;
inline constexpr int kFirmware = 3;
inline constexpr int kNoModule = 254;  // no module answered: no record, no file
}  // namespace step_code

// resflag, the verdict flag CHECK sets from the failed step's result.
namespace resflag_value {
inline constexpr int kPass = 0;
inline constexpr int kFail = 1;
inline constexpr int kPortFatal = -1;
}  // namespace resflag_value

// fatal_stop and retry_en of a CHECK.
inline constexpr int kGoOn = 0;
inline constexpr int kEndThread = 1;  // the run loop ends after this failure
inline constexpr int kNoRetry = 0;
inline constexpr int kRetry = 1;  // the RF block may try once more

// The slot's side of a slot thread: its settings, downloader, limits, files,
// ports and stop flags, which outlive every module; and the module under
// test, made fresh by the run loop for each.
class kav_testThread::Impl : public common::SlotLog {
 public:
  Impl(kav_testThread& thread, PrintSink& _stdout, const SharedSettings& dutconfig, const SharedTestFlow& testflow,
       std::mutex& rfmutex, Frame& frame, std::filesystem::path workdir, std::chrono::milliseconds rename_limit);

  void l_print(common::LogType print_type, const std::string& log_str) override;
  void ui_print(const std::string& log) override;

  void run();
  void ui_stop();
  void stopthread();

  // One complete test of one module; ends by returning after a pass or by
  // TestError after the verdict of a failure.
  void main_test();
  // Judges one step result: returns when it is 0 or a retry is granted,
  // otherwise gives the verdict and throws TestError(err_msg).
  void CHECK(int err, const std::string& err_msg, int err_code = step_code::kPlain, int fatal_stop = kGoOn,
             int retry_en = kNoRetry, int rf_tested_flag = 0);
  void STOPTEST(int err_code = step_code::kPlain, const std::string& _item_err = "", int rf_tested_flag = 0);
  // One of sync_result.
  int try_sync();
  // 0 when the flash answered, the eFuse check passed and the log exists.
  int check_chip();
  int general_test_gpio();
  // The plug-in points and the firmware check: 0 pass, 1 fail.
  int run_tool_pre_plugin();
  int run_tool_plugin();
  int general_test_fwcheck();
  // Returns once a download reset brings no boot output: the module is out.
  // A stop does not end it while the module answers.
  void process_module_detect();

  std::string logpath() const;
  std::string mac() const;

 private:
  friend class kav_testThread;

  // The steps of main_test, in their order.
  void begin_module();
  void sync_step();
  void chip_check_step();
  // Refuses a module that has had max_attempts tests, before its RAM load.
  void retest_limit_step();
  void mes_check_step();
  void pre_plugin_step();
  void load_ram_step();
  void flash_id_step();
  void gpio_step();
  void plugin_step();
  void fw_check_step();

  PluginContext plugin_context();
  // The RF passes under the RF lock.
  void rf_block();
  // The analog, gain, TX and RX judgements of one pass's capture; a failure
  // that buys another pass returns with retry_skip_item_flag set.
  void judge_rf_items(const rf::CaptureResult& capture);
  void report_header();
  // Makes the files' current log path what logpath() gives.
  void publish_logpath();
  // The module's MAC for MAC().
  void publish_mac(const std::string& mac);
  // A line for the pane as written: a port's name or an error's own words
  // keep their case.
  void ui_print_text(const std::string& line);
  // The report's end after a failure: the item error text, the failing
  // step's close and the opened "UPLOAD" step. Gives the error code and
  // the key it came from.
  results::ErrorInfo report_failure(const std::string& item_err);
  // The verdict of a test that an error no step caught broke off: FAIL on
  // the pane, ERROR in the record, then the removal wait as after any
  // verdict, so that a module the station cannot judge is tested once.
  void broken_test_verdict(const std::string& error_text);
  // Waits while the working directory has less than min_free_mb free,
  // writing the records that waited for room once it has; false when a
  // stop ended the wait.
  bool wait_for_disk_room();
  void write_pending_records();
  // A report step, in the report and in the test record.
  void step_begin(std::string_view key, std::string_view image_path = "");
  void step_end(std::string_view result = "PASS");
  // The test record: its start, the RF rows of the pass before the report
  // takes them, and its end, written to ./record. A test that gave its
  // verdict ends with it; one that broke off ends as an error.
  void start_record();
  // Tells the frame who the module is, once, as soon as the record can say.
  void identify_module();
  void take_rf_items();
  void end_record(results::Verdict verdict, const std::string& message = {});
  // A sleep that a stop does not shorten, as the sequence's waits are fixed.
  static void pause(std::chrono::milliseconds how_long);
  std::string slot_text() const { return params_.slot_num; }

  kav_testThread& thread_;
  PrintSink& _stdout;
  const SharedSettings& dutconfig_source_;
  const SharedTestFlow& testflow_source_;
  // As the thread was built: the parameters, the family's image settings and
  // the record's test flow come from these; live reads go through ModuleTest.
  std::shared_ptr<const common::Settings> dutconfig_;
  std::shared_ptr<const TestFlowDict> testflow_;
  std::mutex& rfmutex;
  Frame& frame;
  const std::filesystem::path workdir_;
  std::string tool_ver;

  SlotFiles files_;
  TestParams params_;

  std::unique_ptr<chip::Downloader> kav_device;
  rf::ThresholdDict THRESHOLD_DICT;
  rf::FamilyRf family_rf_;
  int slot_num_ = 1;
  std::optional<std::string> workbook_sha256_;  // of the workbook the thread loaded
  std::string workbook_name_;                   // its file name, without the folder
  // of config/dutConfig and config/testFlow as the thread found them
  std::optional<std::string> settings_sha256_;
  std::optional<std::string> testflow_sha256_;
  std::uintmax_t min_free_mb_ = 256;

  // The module in the slot, from the start of its test to its removal.
  std::optional<ModuleTest> test_;

  // The download port, once a synchronisation made it; the stop closes it
  // from the GUI thread.
  std::atomic<serial::SerialPort*> ser{nullptr};
  std::atomic<int> stop_flag_ui{0};
  // Counts up before and after each close of the port by a stop: odd while
  // one is under way. The removal wait tells a stop's close from the
  // module's silence by it.
  std::atomic<unsigned> stop_closes_{0};
  // Why the download port could not be opened, for the pane.
  std::string port_error_;
  int stop_flag_test = 0;
  // The RF block's hold on the RF lock while it has one; the verdict of a
  // failure inside the block releases it early.
  std::unique_lock<std::mutex>* rf_hold_ = nullptr;

  // Held by run() throughout: the destructor takes it after the thread's
  // end, an end that Qt signals in a way ThreadSanitizer cannot see.
  std::mutex run_mutex_;
  mutable std::mutex published_mutex_;  // guards logpath_ and mac_
  std::string logpath_;
  std::string mac_ = "000000000000";
};

}  // namespace engine
