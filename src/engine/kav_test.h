#pragma once

#include <QThread>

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
#include "common/slot_log.h"
#include "engine/plugin.h"
#include "engine/shared_snapshot.h"
#include "engine/slot_files.h"
#include "engine/slot_io.h"
#include "engine/test_params.h"
#include "results/record_builder.h"
#include "rf/rf_analog.h"
#include "rf/threshold_workbook.h"
#include "serial/serial_port.h"

namespace engine {

// Tests one module after another in one slot: synchronisation, chip check,
// RAM load, RF block under the station's RF lock, GPIO test, verdict and the
// wait for the module's removal. Built by the window for every start of the
// slot, started once; it is the log every chip and RF routine of the slot
// writes to.
class kav_testThread : public QThread, public common::SlotLog {
  Q_OBJECT

 public:
  // Reads the slot's parameters (dut_num of common_conf names the slot),
  // builds its downloader and loads its threshold workbook; throws
  // TestError for a configuration or test flow it cannot use and
  // common::FileError for a workbook it cannot read. Relative paths are taken
  // from `workdir`.
  kav_testThread(PrintSink& _stdout, const SharedSettings& dutconfig, const SharedTestFlow& testflow,
                 std::mutex& rfmutex, Frame& frame, std::filesystem::path workdir = ".",
                 std::chrono::milliseconds rename_limit = SlotFiles::kRenameLimit);
  ~kav_testThread() override;

  void l_print(common::LogType print_type, const std::string& log_str) override;
  // The line in lower case to the print sink.
  void ui_print(const std::string& log) override;

  // One complete test of one module; ends by returning after a pass or by
  // TestError after the verdict of a failure.
  void main_test();
  // Judges one step result: returns when it is 0 or a retry is granted,
  // otherwise gives the verdict and throws TestError(err_msg).
  void CHECK(int err, const std::string& err_msg, int err_code = 0, int fatal_stop = 0, int retry_en = 0,
             int rf_tested_flag = 0);
  void STOPTEST(int err_code = 0, const std::string& _item_err = "", int rf_tested_flag = 0);
  // 0 synchronised, -1 no download port, -99 no answer within six attempts
  // (or a stop request).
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

  // The stop, on the thread that emits SIGNAL_STOP: the test in progress
  // runs on to its verdict, the run loop then ends.
  void ui_stop();
  void stopthread();

  const TestParams& params() const { return params_; }
  const std::string& MAC() const { return MAC_; }
  // The current test's log file relative to the working directory; empty
  // until the test has made it. Safe from any thread.
  std::string logpath() const;
  // The error code of the last failed test, empty after a pass.
  const std::string& test_item_error_no() const { return files_.test_item_error_no; }

  // Sizes by flash capacity code, 0x12 to 0x1C.
  static const std::pair<int, const char*> DETECTED_FLASH_SIZES[11];

 Q_SIGNALS:
  void SIGNAL_STOP();

 protected:
  void run() override;

 private:
  PluginContext plugin_context();
  // The RF passes under the RF lock.
  void rf_block();
  void report_header();
  // Makes the files' current log path what logpath() gives.
  void publish_logpath();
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
  void reset_test_fields();
  // A report step, in the report and in the test record.
  void step_begin(std::string_view key, std::string_view image_path = "");
  void step_end(std::string_view result = "PASS");
  // The test record: its start, the RF rows of the pass before the report
  // takes them, and its end, written to ./record. A test that gave its
  // verdict ends with it; one that broke off ends as an error.
  void start_record();
  void take_rf_items();
  void end_record(results::Verdict verdict, const std::string& message = {});
  std::string batch_sid() const;
  // A sleep that a stop does not shorten, as the sequence's waits are fixed.
  static void pause(std::chrono::milliseconds how_long);
  std::string slot_text() const { return params_.slot_num; }

  PrintSink& _stdout;
  const SharedSettings& dutconfig_source_;
  const SharedTestFlow& testflow_source_;
  std::shared_ptr<const common::Settings> dutconfig_;  // as the thread was built
  std::shared_ptr<const TestFlowDict> testflow_;
  std::mutex& rfmutex;
  Frame& frame;
  const std::filesystem::path workdir_;

  SlotFiles files_;
  TestParams params_;
  std::unique_ptr<chip::Downloader> kav_device;
  rf::ThresholdDict THRESHOLD_DICT;
  rf::RfContext rf_;  // RETRY, the RF rows and the TX and RX results live here

  // The download port, once a synchronisation made it; the stop closes it
  // from the GUI thread.
  std::atomic<serial::SerialPort*> ser{nullptr};
  std::atomic<int> stop_flag_ui{0};
  // Counts up before and after each close of the port by a stop: odd while
  // one is under way. The removal wait tells a stop's close from the
  // module's silence by it.
  std::atomic<unsigned> stop_closes_{0};
  // Whether the test in progress gave its verdict (STOPTEST ran).
  bool verdict_given_ = false;
  // Why the download port could not be opened, for the pane.
  std::string port_error_;
  std::uintmax_t min_free_mb_ = 256;
  int stop_flag_test = 0;
  int resflag = 0;
  // The RF block's hold on the RF lock while it has one; the verdict of a
  // failure inside the block releases it early.
  std::unique_lock<std::mutex>* rf_hold_ = nullptr;

  // Held by run() throughout: the destructor takes it after the thread's
  // end, an end that Qt signals in a way ThreadSanitizer cannot see.
  std::mutex run_mutex_;
  mutable std::mutex logpath_mutex_;  // guards logpath_
  std::string logpath_;

  std::string MAC_ = "000000000000";
  std::string CUSMAC;
  std::string tool_ver;
  std::string test_start_timestr;
  std::string efuse_str;
  std::string flash_id_str;
  std::string pin_str;
  std::string po;
  std::string error_msg;
  std::string IMGPATH;
  long long flash_manufacturer_id = -1;
  long long flash_dev_id = -1;
  bool secure_boot = false;
  int retry_skip_item_flag = 0;

  results::RecordBuilder record_;
  std::optional<std::string> workbook_sha256_;  // of the workbook the thread loaded
  int rf_pass_ = 0;                             // the RF pass in progress, 1 or 2
};

}  // namespace engine
