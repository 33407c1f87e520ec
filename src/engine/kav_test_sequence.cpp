// The test sequence of one module: synchronisation, chip check, RAM load,
// the RF block under the RF lock, flash-ID check, GPIO test, verdict.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <stdexcept>

#include "chip/efuse_check.h"
#include "chip/kav_gpio_test.h"
#include "chip/ram_image.h"
#include "common/console_print.h"
#include "common/local_time.h"
#include "common/text_util.h"
#include "engine/disk_room.h"
#include "engine/flash_id_check.h"
#include "engine/fw_check.h"
#include "engine/kav_test_p.h"
#include "engine/plugin.h"
#include "engine/test_error.h"
#include "results/file_digest.h"
#include "rf/rf_capture.h"
#include "rf/rf_gain_tx_rx.h"
#include "rf/rf_text.h"

namespace engine {

namespace {

// Printed in the report ahead of the rows of a second RF pass, to set them off from those of the
// first.
const std::string kHyphens(85, '-');

// Local time to the second. tm_year counts from 1900 and tm_mon from 0, so the values 124 and 0
// come out as "2024-01".
std::string time_text(std::chrono::system_clock::time_point when) {
  const std::tm local = common::local_tm(std::chrono::system_clock::to_time_t(when));
  return common::format_text("%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                             local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

// One clock reading serves both the report's start text and files_, so the two agree. A fresh
// ModuleTest holds twelve zeros as its MAC, so publishing it here replaces the MAC shown for the
// module before, until check_chip publishes the real one. stop_flag_test is cleared because a
// failed CHECK leaves its fatal_stop value there.
void kav_testThread::Impl::begin_module() {
  const auto now = std::chrono::system_clock::now();
  test_->test_start_timestr = time_text(now);
  files_.start_test(now);
  publish_logpath();
  start_record();
  stop_flag_test = 0;
  kav_device->stopFlg = false;
  publish_mac(test_->MAC);
  frame.update_global_kav_mac(test_->MAC, slot_text());
}

// The steps return nothing: a CHECK that fails for good gives the verdict and throws TestError, so
// a step may rely on those before it, and the STOPTEST at the end is reached on a pass only. The
// retest limit and the MES check stand before the plugins and the RAM load, so a module they
// refuse gets neither.
void kav_testThread::Impl::main_test() {
  begin_module();
  l_print(common::LogType::param, "PC ID: " + frame.pcName());
  l_print(common::LogType::param, "DUT ID: " + slot_text());
  sync_step();
  chip_check_step();
  retest_limit_step();
  mes_check_step();
  pre_plugin_step();
  load_ram_step();
  ui_print("[state]RUN");
  // The flag is set by chip_check_step. With it set load_ram_step has loaded nothing, and the
  // three steps here are left out too, while the plugins and the firmware check still run if
  // enabled.
  if (!test_->secure_boot) {
    rf_block();
    flash_id_step();
    gpio_step();
  }
  plugin_step();
  fw_check_step();
  ui_print("ALL ITEM PASSED");
  STOPTEST(step_code::kPlain);
}

// The step is announced to the record and the frame only, without the step timer of files_:
// kav_gen_log runs later, in check_chip, once the MAC is known.
void kav_testThread::Impl::sync_step() {
  test_->record.begin_step("SYNC");
  frame.step_begun(slot_text(), "SYNC");
  const int synced = try_sync();
  // The failures carry different stop values, which CHECK stores in stop_flag_test: no usable port
  // sends kEndThread, a module that stays silent sends kGoOn with a step code of its own.
  if (synced == sync_result::kNoDownloadPort) {
    CHECK(resflag_value::kPortFatal, "--<SYNC FAIL>--", step_code::kSync, kEndThread);
  } else if (synced == sync_result::kNoAnswer) {
    CHECK(resflag_value::kFail, "--<SYNC FAIL>--", step_code::kNoModule, kGoOn);
  } else {
    CHECK(synced, "--<SYNC FAIL>--", step_code::kSync);
  }
  ui_print("CHIP SYCN OK");
  // the ROM gave the MAC: the record names the module by it whatever follows
  // (a chip of another family shows none in the registers read)
  if (kav_device->MAC != "000000000000") test_->record.record().mac = kav_device->MAC;
  identify_module();
}

// Called after the sync and again from check_chip, when the MAC is surely in the record. The first
// call that finds a serial number or a MAC tells the frame, and the flag turns later calls into
// no-ops.
void kav_testThread::Impl::identify_module() {
  const results::TestRecord& record = test_->record.record();
  if (test_->identified || (record.serial_number.is_null() && !record.mac)) return;
  test_->identified = true;
  frame.module_identified(record);
}

void kav_testThread::Impl::chip_check_step() {
  ModuleTest& test = *test_;
  test.record.begin_step("CHIP CHECK");
  frame.step_begun(slot_text(), "CHIP CHECK");
  // A chip family without a section in the settings gives null here, and get_ram_bin then receives
  // an empty section.
  const common::SettingsSection* family_settings = dutconfig_->find(params_.chip_type);
  test.IMGPATH =
      chip::get_ram_bin(*kav_device, family_settings ? *family_settings : common::SettingsSection{}, workdir_.string());
  // Taken before check_chip, so the record names the image even when the chip check fails.
  test.record.record().ram_image_sha256 = results::file_sha256(test.IMGPATH);

  // check_chip also generates the log files, so report_header has to come after it; a failure
  // throws here and no header is written.
  CHECK(check_chip(), "--<CHIP CHECK FAIL>--");
  test.secure_boot = kav_device->secure_boot_status;
  l_print(common::LogType::log, "chip description:");
  l_print(common::LogType::log, kav_device->chip_description);
  report_header();
  step_end();
}

// With check-in off the record shows no MES step at all. CHECK with kFail throws, so the failed
// branch needs no return, and in the no-answer branch the lines after CHECK run only when
// test_on_timeout is set.
void kav_testThread::Impl::mes_check_step() {
  if (!frame.checks_in()) return;
  // the step holds the wait, so the record shows where the time went
  step_begin("MES CHECK FIELDS:");
  const CheckIn check_in = frame.check_in(test_->record.record());
  if (check_in.result == CheckIn::Result::failed) {
    // the MES's own words, as it wrote them, beside CHECK's lower-case line
    const std::string said =
        "MES CHECK FAIL: failure code " + std::to_string(check_in.failure_code) + ": " + check_in.message;
    ui_print_text(said);
    l_print(common::LogType::log_and_report, said);
    CHECK(resflag_value::kFail, "--<" + said + ">--");
  }
  if (check_in.result == CheckIn::Result::no_answer) {
    // With a timeout of 10 s and the message "refused" the text becomes "MES did not answer within
    // 10 s (refused)"; without a message the brackets are left out.
    std::string silent = "MES did not answer within " + std::to_string(check_in.timeout_s) + " s";
    if (!check_in.message.empty()) silent += " (" + check_in.message + ")";
    ui_print_text(silent);
    l_print(common::LogType::log_and_report, silent);
    if (!check_in.test_on_timeout) CHECK(resflag_value::kFail, "--<MES CHECK FAIL: " + silent + ">--");
    l_print(common::LogType::log_and_report, "the test goes on: mes_on_timeout = test");
    step_end("PASS");
    return;
  }
  l_print(common::LogType::report, "MES CHECK OK");
  ui_print("MES CHECK OK");
  step_end("PASS");
}

void kav_testThread::Impl::pre_plugin_step() {
  // Logged before the switch is tested, so the log shows the value even when the step is skipped.
  l_print(common::LogType::log, "plugin_pre_enable->:" + std::to_string(params_.plugin_pre_enable));
  if (params_.plugin_pre_enable == 0) return;
  step_begin("RUN Pre PLUGIN FIELDS:");
  CHECK(run_tool_pre_plugin(), "--<RUN PRE PLUGIN FAIL\nEND PLUGIN SEQUENCE>--", step_code::kTest);
  step_end("PASS");
}

void kav_testThread::Impl::load_ram_step() {
  if (test_->secure_boot) return;
  step_begin("LOAD RAM FIELDS:", test_->IMGPATH);
  CHECK(chip::load_to_ram(*kav_device, test_->IMGPATH, params_.load_ram_baud, *this), "--<LOAD RAM FAIL>--");
  l_print(common::LogType::report, "LOAD RAM OK");
  ui_print("UART DOWNLOAD OK");
  step_end("PASS");
}

void kav_testThread::Impl::flash_id_step() {
  // Only the value 1 turns this check on, whereas the plugin and firmware switches take any value
  // but 0 as on.
  if (params_.en_flash_id_check != 1) return;
  step_begin("FLASH ID CHECK FIELDS:");
  CHECK(flash_id_check(*this, params_.flash_target_id, test_->flash_dev_id),
        "--<FLASH ID CHECK FAIL\nEND TEST SEQUENCE>--", step_code::kTest);
  l_print(common::LogType::report, "FLASH ID CHECK OK");
  l_print(common::LogType::report, "flash id is " + test_->flash_id_str);
  step_end("PASS");
}

// The step is begun and ended with PASS even when the GPIO test is off, because general_test_gpio
// then returns 0.
void kav_testThread::Impl::gpio_step() {
  step_begin("GPIO TEST FIELDS:");
  CHECK(general_test_gpio(), "--<GPIO TEST FAIL\nEND TEST SEQUENCE>--", step_code::kTest);
  step_end("PASS");
}

void kav_testThread::Impl::plugin_step() {
  if (params_.plugin_enable == 0) return;
  step_begin("RUN PLUGIN FIELDS:");
  CHECK(run_tool_plugin(), "--<RUN PLUGIN FAIL\nEND PLUGIN SEQUENCE>--", step_code::kTest);
  l_print(common::LogType::report, "RUN PLUGIN OK");
  step_end("PASS");
}

void kav_testThread::Impl::fw_check_step() {
  if (params_.fw_check_enable == 0) return;
  step_begin("FIRMWARE CHECK FIELDS:");
  // Decides only what the log line shows: a target containing "kavcmd_en", in upper or lower case,
  // prints the command in place of the target. The check itself is handed params_, not this flag.
  const bool command_mode = common::contains(common::to_lower(params_.fw_check_target), "kavcmd_en");
  l_print(common::LogType::log_and_report,
          "FIRMWARE CHECK target:" + (command_mode ? params_.fw_check_cmd : params_.fw_check_target));
  CHECK(general_test_fwcheck(), "--<FIRMWARE CHECK FAIL\nEND TEST SEQUENCE>--", step_code::kFirmware, kGoOn);
  l_print(common::LogType::report, "FIRMWARE CHECK OK");
  step_end("PASS");
}

void kav_testThread::Impl::report_header() {
  const std::string indent = "\n" + std::string(21, ' ');
  const std::string header = "************************-----KAV MODULE TEST REPORT----******************************" +
                             indent + "Tool Version: " + tool_ver + indent +
                             "Start Time: " + test_->test_start_timestr + indent + "Chip Type:  " + params_.chip_type +
                             indent + "PC ID: " + frame.pcName() + indent + "DUT ID: " + slot_text() + "\n\n" +
                             std::string(85, '*');
  l_print(common::LogType::report, header);
  l_print(common::LogType::log, header);
}

// Judges one result: zero passes. A failure either earns a retry, and then CHECK returns as on a
// pass with only retry_skip_item_flag to tell the difference, or it is final: the failure goes
// into the record, STOPTEST gives the verdict and TestError unwinds the sequence. A caller that
// passes kRetry must therefore look at the flag before it goes on judging.
void kav_testThread::Impl::CHECK(int err, const std::string& err_msg, int err_code, int fatal_stop, int retry_en,
                                 int rf_tested_flag) {
  if (err == 0) return;
  test_->error_msg = err_msg;
  // RETRY starts at the slot number, so one retry is granted for the whole test. In slot 3 the
  // first failure finds 3 < 4 and raises RETRY to 4; the next finds 4 < 4 false and is final.
  if (retry_en != 0 && test_->rf_context.RETRY < test_->rf_context.slot_num + 1) {
    ++test_->rf_context.RETRY;
    test_->retry_skip_item_flag = 1;
    return;
  }
  test_->resflag = err;
  stop_flag_test = fatal_stop;
  ui_print(err_msg);
  // The report gets the message in capitals without its second line: "--<TX TEST FAIL\nEND TEST
  // SEQUENCE>--" becomes "--<TX TEST FAIL>--".
  const std::string item_err = common::to_upper(common::replace_all(err_msg, "\nEND TEST SEQUENCE", ""));
  for (const char* rf_failure : {"ANALOG TEST FAIL", "RF GAIN TEST FAIL", "TX TEST FAIL", "RX TEST FAIL"}) {
    if (common::contains(item_err, rf_failure)) {
      // The throw below skips the take_rf_items call in rf_block, so the rows of the failing pass
      // are taken into the record here, before the failure is entered.
      take_rf_items();
      rf::analysys_rf_test_item(test_->rf_context);
      break;
    }
  }
  test_->record.fail(common::to_lower(err_msg), report_failure(item_err));
  STOPTEST(err_code, item_err, rf_tested_flag);
  throw TestError(err_msg);
}

// Writes the failure into the report, closes the running step as FAIL and returns the error number
// and key for the record. An exception while closing the step is only printed, so it cannot keep
// CHECK from giving the verdict.
results::ErrorInfo kav_testThread::Impl::report_failure(const std::string& item_err) {
  l_print(common::LogType::report, item_err);
  try {
    files_.record_time_end(common::LogType::log_and_report, "FAIL");
  } catch (const std::exception& error) {
    common::try_print(error.what());
  }
  // A specific key, when one is set, wins over the step's general one. Both are copied before the
  // closing step begins, so nothing that step changes in files_ reaches the record.
  results::ErrorInfo error{files_.test_item_error_no,
                           files_.spec_errorcode_key.empty() ? files_.test_item_error_key : files_.spec_errorcode_key};
  // the report's closing step; the record ends with the failure
  files_.record_time_begin("UPLOAD FIELDS:", common::LogType::log_and_report);
  return error;
}

// Opens the port anew for each module and tries to sync. The old connection and a port still open
// are closed first, since device_init is about to open the port again. The result tells a port
// that could not be used, with the reason left in port_error_, from a module that did not answer.
int kav_testThread::Impl::try_sync() {
  ui_print("[state]SYNC");
  kav_device->device_disconnect();
  if (serial::SerialPort* port = ser; port && port->is_open()) port->close();
  port_error_.clear();
  try {
    if (!kav_device->device_init(params_.COMPORT, params_.BAUDRATE) || !kav_device->kav) {
      port_error_ = kav_device->init_error;
      return sync_result::kNoDownloadPort;
    }
  } catch (const serial::SerialError& error) {
    common::try_print(error.what());
    port_error_ = error.what();
    return sync_result::kNoDownloadPort;
  }
  serial::SerialPort& port = *kav_device->kav->_port;
  // Later steps reach the port through ser, so it must be set before any of them runs.
  ser = &port;
  frame.port_opened(slot_text());
  l_print(common::LogType::log, "conncet result is 1");
  kav_device->device_reset(port, "download");

  // At most six tries, each after a pause of 300 ms and, if it fails, followed by a reset into
  // download mode. A throw from device_sync counts as a failed try, and a failed reset is only
  // logged, so neither ends the loop early.
  for (int count = 1; count <= 6 && stop_flag_ui == 0; ++count) {
    const std::string counter = common::format_text("sync_count is : %d ", count);
    l_print(common::LogType::log, counter);
    ui_print(counter);
    pause(std::chrono::milliseconds(300));
    bool synced = false;
    try {
      synced = kav_device->device_sync();
      l_print(common::LogType::result, common::format_text("sync res is %d", synced ? 1 : 0));
    } catch (const std::exception& error) {
      common::try_print(error.what());
    }
    if (synced) {
      l_print(common::LogType::log, "chip sync ok");
      return sync_result::kSynced;
    }
    l_print(common::LogType::log, "chip sync Nok,re-sync again");
    l_print(common::LogType::log, "re-sync,reboot the module");
    try {
      kav_device->device_reset(port, "download");
    } catch (const std::exception&) {
      l_print(common::LogType::log, "reboot error");
    }
  }
  // Also the result when stop_flag_ui ended the loop before the sixth try.
  return sync_result::kNoAnswer;
}

// Returns 0 on a pass and 1 on a failure, as CHECK expects. On the way it fills the record and the
// ModuleTest with the flash ID, the eFuse words and the MAC, then starts the module's log files.
int kav_testThread::Impl::check_chip() {
  if (!kav_device->get_flash_id(*kav_device->kav)) {
    ui_print("DETECTED FLASH ID NOK");
    return 1;
  }
  if (kav_device->flash_device_id != 0) {
    l_print(common::LogType::log, "flash detected");
    // a family that reads no flash id has none to record
    if (kav_device->flash_id_word >= 0) {
      test_->record.record().flash_id = common::format_text("0x%llx", kav_device->flash_id_word);
    }
  } else {
    l_print(common::LogType::log, "error,flash not detected");
    return 1;
  }
  bool passed = false;
  try {
    passed = kav_device->efuse_check();
  } catch (const std::exception& error) {
    common::try_print(error.what());
    return 1;
  }
  // Recorded before the result is looked at, so a module that fails the eFuse check still leaves
  // its words in the record.
  for (std::uint32_t word : kav_device->efuse_words) {
    test_->record.record().efuse_words.push_back(common::format_text("0x%08x", word));
  }
  // The width of 32 pads a shorter text with spaces on the left and cuts nothing from a longer
  // one.
  test_->efuse_str = common::format_text("%32s", chip::efuse_hex(kav_device->efuse).c_str());
  l_print(common::LogType::log, "total efuse print:" + test_->efuse_str);
  if (!passed) {
    l_print(common::LogType::log, "EFUSE CHECK failed...");
    kav_device->device_disconnect();
    ui_print("CHIP EFUSE CHECK ERROR!!! FAIL");
    return 1;
  }
  // The MAC is adopted only once the eFuse check has passed. The record must hold it before
  // identify_module is called.
  test_->MAC = kav_device->MAC;
  publish_mac(test_->MAC);
  frame.update_global_kav_mac(test_->MAC, slot_text());
  test_->record.record().mac = test_->MAC;
  identify_module();
  l_print(common::LogType::result, "mac sta: " + test_->MAC);
  ui_print("[mac]" + test_->MAC);
  test_->flash_manufacturer_id = kav_device->flash_manufacturer_id;
  test_->flash_dev_id = kav_device->flash_device_id;
  test_->flash_id_str = common::format_text("0x%llx", test_->flash_dev_id);
  l_print(common::LogType::log, common::format_text("flash_manufactory_id is %llx", test_->flash_manufacturer_id));
  l_print(common::LogType::log, common::format_text("flash_device_id is %llx", test_->flash_dev_id));

  // Needs the MAC, hence its place at the end. An empty path means that the files could not be
  // made.
  const std::string logpath =
      files_.kav_gen_log(params_.chip_type, test_->live(LiveEntry::batch_sid), test_->MAC, tool_ver);
  publish_logpath();
  if (logpath.empty()) {
    // a disk without room is the station's fault: the module is not judged
    if (const auto full = disk_full_text(workdir_, std::max<std::uintmax_t>(min_free_mb_, 1))) {
      throw std::runtime_error(*full);
    }
    ui_print("GENERAL LOG FAIL");
    return 1;
  }
  l_print(common::LogType::result, "log path is " + logpath);
  return 0;
}

// Built anew for each plugin call, so it carries the current port and the firmware version text as
// it stands now. Reading that text through live() also updates the record's test flow.
PluginContext kav_testThread::Impl::plugin_context() {
  return PluginContext{*this,
                       params_,
                       test_->MAC,
                       test_->CUSMAC,
                       test_->po,
                       test_->pin_str,
                       test_->live(LiveEntry::USER_FW_VER_STR),
                       workdir_,
                       ser.load(),
                       stop_flag_ui};
}

// The engine:: prefix is needed here and in the wrappers below: without it the name would find the
// member itself, which takes no context.
int kav_testThread::Impl::run_tool_pre_plugin() {
  PluginContext context = plugin_context();
  return engine::run_tool_pre_plugin(context);
}

int kav_testThread::Impl::run_tool_plugin() {
  PluginContext context = plugin_context();
  return engine::run_tool_plugin(context);
}

int kav_testThread::Impl::general_test_fwcheck() {
  FwCheckContext context{*this, params_, ser.load()};
  return engine::general_test_fwcheck(context);
}

int kav_testThread::Impl::general_test_gpio() {
  // The live GPIO entry is read only past this point, so a test with GPIO off does not touch that
  // entry in the record.
  if (params_.en_gpio_test != 1) {
    l_print(common::LogType::report, "GPIO TEST SKIPED");
    return 0;
  }
  chip::GpioContext context{*this, ser, test_->live(LiveEntry::GPIO_TEST_VAL)};
  return chip::general_gpio_test(params_.chip_type, context);
}

// Judges one capture. Once a failure has earned the retry, the flag skips the blocks that follow,
// and rf_block captures again. The gain test has no retry: its failure is final even in the first
// pass.
void kav_testThread::Impl::judge_rf_items(const rf::CaptureResult& capture) {
  rf::RfContext& rf_context = test_->rf_context;
  if (params_.en_analog_test == 1 && test_->retry_skip_item_flag == 0) {
    CHECK(rf::rf_test_analogtest(rf_context, capture), " --<ANALOG TEST FAIL\nEND TEST SEQUENCE>--", step_code::kTest,
          kGoOn, kRetry);
    CHECK(rf::rf_gain_test(rf_context, capture), " --<RF GAIN TEST FAIL>--", step_code::kTest, kGoOn, kNoRetry);
  }
  if (params_.en_tx_test == 1 && test_->retry_skip_item_flag == 0) {
    CHECK(rf::rf_test_txtest(rf_context, capture), "--<TX TEST FAIL\nEND TEST SEQUENCE>--", step_code::kTest, kGoOn,
          kRetry);
  }
  if (params_.en_rx_test == 1 && test_->retry_skip_item_flag == 0) {
    CHECK(rf::rf_test_rxtest(rf_context, capture), "--<RX TEST FAIL\nEND TEST SEQUENCE>--", step_code::kTest, kGoOn,
          kRetry);
  }
}

void kav_testThread::Impl::rf_block() {
  for (const auto& [item, entry] : THRESHOLD_DICT)
    l_print(common::LogType::param, item + ":" + rf::entry_text(entry) + "\n");

  // The wait for the lock comes before step_begin, so it is not counted in the RF step. rf_hold_
  // lets the verdict release the lock early.
  std::unique_lock<std::mutex> hold(rfmutex);
  rf_hold_ = &hold;
  // Leaving the block by any way forgets the hold, and `hold` then releases
  // the lock unless the verdict already did.
  struct Forget {
    // A reference to the member pointer itself, so the destructor clears rf_hold_. Being declared
    // after the lock, this object is destroyed first, and rf_hold_ never points to a lock that is
    // gone.
    std::unique_lock<std::mutex>*& hold;
    ~Forget() { hold = nullptr; }
  } forget{rf_hold_};

  step_begin("RF TEST FIELDS:");
  const bool items_enabled = params_.en_tx_test || params_.en_rx_test || params_.en_analog_test;
  if (!items_enabled) l_print(common::LogType::log_and_report, "RAM mode rf test skiped");
  // An empty log path stays empty; joined to workdir_ it would name the directory.
  test_->rf_context.logpath = files_.logpath.empty() ? std::string() : (workdir_ / files_.logpath).string();

  const int n = test_->rf_context.slot_num;
  // CHECK raises RETRY no further than n + 1, so the loop is left by the break after a clean pass
  // or by a throw. With all RF items off, one good capture is enough to reach the break.
  while (test_->rf_context.RETRY < n + 3) {
    test_->rf_context.tx_test_res = 0;
    test_->rf_context.rx_test_res = 0;
    test_->retry_skip_item_flag = 0;
    rf::CaptureContext capture_context{*this, slot_text(), test_->rf_context.family, *ser.load()};
    const auto [captured, capture] = rf::rf_test_catch_log(capture_context);
    // The value is an error code despite its name: zero means that the capture worked.
    CHECK(captured, "--<GET TEST LOG FAIL>--", step_code::kPlain, kGoOn, kRetry);
    l_print(common::LogType::log_and_report, "GET TEST LOG OK");
    // In slot 3 RETRY is 3 in the first pass, giving 1, and 4 after the retry, giving 2.
    const int pass = test_->rf_context.RETRY - n + 1;
    test_->rf_pass = pass;
    test_->record.record().rf_passes = pass;
    if (pass != 1) l_print(common::LogType::report, kHyphens);
    l_print(common::LogType::report, "rf test start test " + std::to_string(pass) + " time...");
    // take_rf_items copies the whole list under the current pass number, so rows left from the
    // first pass would be recorded again as the second's.
    test_->rf_context.rf_item_list.clear();
    const std::vector<std::string> pieces = common::split(capture.text, '\r');
    for (const char* pattern : {"phy_version", "CHIP_VERSION", "CHIP_ID"}) files_.test_log_print(pieces, pattern);
    l_print(common::LogType::report, "RF RELATED TEST:");
    l_print(common::LogType::report, "\nTESTITEM           TESTVALUE           SPEC_L    SPEC_H    RESULT");

    judge_rf_items(capture);
    if (items_enabled) {
      // Reached on a pass and on a failure that earned the retry, so the first pass keeps its rows
      // in the record.
      take_rf_items();
      rf::analysys_rf_test_item(test_->rf_context);
    }
    if (test_->retry_skip_item_flag == 0) {
      l_print(common::LogType::log, "break rf loop");
      break;
    }
  }
  step_end("PASS");
}

}  // namespace engine
