/*
 * Runs one slot's tests on a thread of their own, module after module under auto start, otherwise
 * one. The public class forwards to Impl, whose constructor loads settings and limits before the
 * thread starts. Each round of run() waits for disk room, builds a fresh ModuleTest and calls
 * main_test(); verdicts go through STOPTEST, and an error without one through broken_test_verdict.
 * Both then wait for the module's removal, except when the port could not be opened. A stop may
 * come from another thread and reaches the run through atomics, while log path and MAC are read as
 * copies under a mutex.
 */
#include "engine/kav_test.h"

#include "common/config_file_handle.h"

#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "chip/families.h"
#include "common/console_print.h"
#include "common/text_util.h"
#include "engine/disk_room.h"
#include "engine/family_rf.h"
#include "engine/kav_test_p.h"
#include "engine/pending_records.h"
#include "engine/test_error.h"
#include "results/file_digest.h"
#include "results/record_file.h"
#include "serial/serial_opt.h"

namespace engine {

namespace {

// A missing entry throws, so the caller can use the result unchecked. It refers to the text
// find_setting found, so config has to outlive it.
const std::string& family_setting(const common::Settings& config, const std::string& family, const std::string& key) {
  const std::string* value = common::find_setting(config, family, key);
  if (!value) throw TestError("no " + key + " in section [" + family + "] of the configuration");
  return *value;
}

}  // namespace

// Each code is the base-2 logarithm of the size in bytes: 0x16 is 22, and 2 to the 22nd is 4MB.
const std::pair<int, const char*> kav_testThread::DETECTED_FLASH_SIZES[11] = {
    {0x12, "256KB"}, {0x13, "512KB"}, {0x14, "1MB"},  {0x15, "2MB"},   {0x16, "4MB"},  {0x17, "8MB"},
    {0x18, "16MB"},  {0x19, "32MB"},  {0x1A, "64MB"}, {0x1B, "128MB"}, {0x1C, "256MB"}};

kav_testThread::kav_testThread(PrintSink& _stdout, const SharedSettings& dutconfig, const SharedTestFlow& testflow,
                               std::mutex& rfmutex, Frame& frame, std::filesystem::path workdir,
                               std::chrono::milliseconds rename_limit)
    : QThread(nullptr),
      impl_(std::make_unique<Impl>(*this, _stdout, dutconfig, testflow, rfmutex, frame, std::move(workdir),
                                   rename_limit)) {
  // the stop runs at once on the emitting (GUI) thread, whatever run() does
  connect(this, &kav_testThread::SIGNAL_STOP, this, &kav_testThread::ui_stop, Qt::DirectConnection);
}

// Blocks until run() has returned but asks for no stop itself; under auto start the owner has to
// stop the slot first, or the wait may not end.
kav_testThread::~kav_testThread() {
  wait();
  // after run() let go of it: what run() wrote is done before the members go
  std::lock_guard<std::mutex> ended(impl_->run_mutex_);
}

void kav_testThread::l_print(common::LogType print_type, const std::string& log_str) {
  impl_->l_print(print_type, log_str);
}

void kav_testThread::ui_print(const std::string& log) {
  impl_->ui_print(log);
}

void kav_testThread::ui_stop() {
  impl_->ui_stop();
}

void kav_testThread::stopthread() {
  impl_->stopthread();
}

const TestParams& kav_testThread::params() const {
  return impl_->params_;
}

std::string kav_testThread::MAC() const {
  return impl_->mac();
}

std::string kav_testThread::logpath() const {
  return impl_->logpath();
}

const std::string& kav_testThread::test_item_error_no() const {
  return impl_->files_.test_item_error_no;
}

void kav_testThread::run() {
  impl_->run();
}

kav_testThread::Impl::Impl(kav_testThread& thread, PrintSink& _stdout, const SharedSettings& dutconfig,
                           const SharedTestFlow& testflow, std::mutex& rfmutex, Frame& frame,
                           std::filesystem::path workdir, std::chrono::milliseconds rename_limit)
    : thread_(thread),
      _stdout(_stdout),
      dutconfig_source_(dutconfig),
      testflow_source_(testflow),
      dutconfig_(dutconfig.get()),
      testflow_(testflow.get()),
      rfmutex(rfmutex),
      frame(frame),
      workdir_(std::move(workdir)),
      files_(
          workdir_, [this](const std::string& line) { ui_print(line); }, rename_limit) {
  // Both calls are handed this object, whose l_print writes through files_; the initialiser list
  // has built that by now. The steps below read params_, so it comes first.
  params_ = set_params(*dutconfig_, *testflow_, *this);
  fw_check_param_init(params_, *this);
  tool_ver = frame.factory_test_tool_ver();

  kav_device = chip::make_downloader(params_.chip_type, this, params_.COMPORT, params_.BAUDRATE, params_.sub_chip_type);
  if (!kav_device) throw TestError("no downloader for chip family " + params_.chip_type);

  const std::string workbook = family_setting(*dutconfig_, params_.chip_type, "signal_spec_path");
  THRESHOLD_DICT = rf::get_threshold_dict("ATE", (workdir_ / workbook).string());
  workbook_sha256_ = results::file_sha256((workdir_ / workbook).string());
  workbook_name_ = std::filesystem::path(workbook).filename().string();
  settings_sha256_ = results::file_sha256((workdir_ / "config" / "dutConfig").string());
  testflow_sha256_ = results::file_sha256((workdir_ / "config" / "testFlow").string());

  min_free_mb_ = min_free_mb(*dutconfig_);
  slot_num_ = std::stoi(params_.slot_num);
  family_rf_ = family_rf(params_.chip_type);
}

void kav_testThread::Impl::l_print(common::LogType print_type, const std::string& log_str) {
  files_.l_print(print_type, log_str);
}

void kav_testThread::Impl::ui_print(const std::string& log) {
  // A sink that throws costs one line on the pane, not the test: the error goes to the console
  // instead.
  try {
    _stdout.write(common::to_lower(log), "");
  } catch (const std::exception& error) {
    common::try_print(error.what());
    common::try_print("ui print error");
  }
}

void kav_testThread::Impl::ui_print_text(const std::string& line) {
  try {
    _stdout.write(line, "");
  } catch (const std::exception& error) {
    common::try_print(error.what());
    common::try_print("ui print error");
  }
}

void kav_testThread::Impl::pause(std::chrono::milliseconds how_long) {
  std::this_thread::sleep_for(how_long);
}

void kav_testThread::Impl::run() {
  std::lock_guard<std::mutex> running(run_mutex_);
  while (stop_flag_test == 0 && stop_flag_ui == 0) {
    if (!wait_for_disk_room()) break;
    ui_print("[state]idle clear");
    // Built anew for each module, so no result carries over. STOPTEST and broken_test_verdict work
    // on it, so it has to exist until they have returned.
    test_.emplace(*this, THRESHOLD_DICT, family_rf_, slot_num_, params_, dutconfig_source_, testflow_source_);
    std::string broke_off = "unknown error in the test";
    try {
      main_test();
    } catch (const std::exception& error) {
      common::try_print(error.what());
      broke_off = error.what();
    } catch (...) {
      common::try_print(broke_off);
    }
    // A failed step also arrives here as an exception, but after STOPTEST has set verdict_given; a
    // second verdict would log and record the module twice.
    if (!test_->verdict_given) broken_test_verdict(broke_off);
    test_.reset();
    if (params_.autostartEn == 0) break;
  }
  // Also reached when a stop ended the disk wait, which gives waiting records one more try.
  write_pending_records();
  if (serial::SerialPort* port = ser) {
    try {
      port->close();
    } catch (const std::exception&) {
    }
  }
  l_print(common::LogType::log, "quit test");
  ui_print("USER QUIT TEST");
  ui_print("[state]finish btn up");
}

void kav_testThread::Impl::broken_test_verdict(const std::string& error_text) {
  test_->verdict_given = true;
  ui_print_text(error_text);
  report_failure(common::to_upper(error_text));
  // The path is published after the result is written, so logpath() gives the one files_ holds
  // from then on.
  files_.kav_log_res_write("FAIL");
  publish_logpath();
  if (test_->record.open()) end_record(results::Verdict::error, error_text);
  ui_print("[state]fail");
  // an error inside the RF block has let go of the RF lock on its way out
  process_module_detect();
}

bool kav_testThread::Impl::wait_for_disk_room() {
  std::optional<std::string> full = disk_full_text(workdir_, min_free_mb_);
  if (full) {
    common::try_print(*full);
    ui_print_text(*full);
    ui_print("--<DISK FULL>--");
    ui_print("[state]fail");
    frame.station_fault(slot_text(), *full);
  }
  // no busy wait: one look a second, a stop seen within a tenth of one
  for (int tenths = 0; full; ++tenths) {
    if (stop_flag_ui != 0) return false;
    pause(std::chrono::milliseconds(100));
    // True at tenths 9, 19 and 29, that is after every tenth pause of 100 ms.
    if (tenths % 10 == 9) full = disk_full_text(workdir_, min_free_mb_);
  }
  write_pending_records();
  return true;
}

void kav_testThread::Impl::write_pending_records() {
  pending_records().write(workdir_, [this](const std::string& path) {
    common::try_print("test record written after waiting: " + path);
    frame.record_written(path);
  });
}

// Ends a test in one of three ways: port not opened, no module, or a judged test with its record.
// Only the first returns without the removal wait, as there is no port to listen on.
void kav_testThread::Impl::STOPTEST(int err_code, const std::string& _item_err, int /*rf_tested_flag*/) {
  ModuleTest& test = *test_;
  // Set before anything that may throw, so that run() does not add a second verdict.
  test.verdict_given = true;
  if (err_code == step_code::kSync && test.resflag == resflag_value::kPortFatal) {
    l_print(common::LogType::log, "----------------111thread into stop process,_item_err is " + _item_err);
    test.record.drop();  // no port, no module: nothing was tested
    // the thread ends here: its slot must not look busy, nor like a dead module
    const std::string said = "could not open port " + params_.COMPORT + ": ";
    // With COM3, "could not open port COM3: busy" is cut to "busy", as the new line names the port
    // itself; a text with another start is kept whole.
    const std::string reason = port_error_.rfind(said, 0) == 0 ? port_error_.substr(said.size()) : port_error_;
    ui_print_text("PORT1 " + params_.COMPORT + " cannot be opened: " + reason);
    frame.port_failed(slot_text(), "PORT1 " + params_.COMPORT + " cannot be opened: " + reason);
    ui_print("[state]fail");
    return;
  }
  if (err_code == step_code::kNoModule) {
    // no module answered: an empty slot under auto start does this every few
    // seconds, and the station counts no tested module, so no record either
    test.record.drop();
    ui_print("[state]fail");
  } else {
    l_print(common::LogType::log, "sleep several times for auto run");
    if (test.resflag == resflag_value::kFail) {
      files_.kav_log_res_write("FAIL");
      publish_logpath();
      end_record(results::Verdict::fail);
      ui_print("[state]fail");
    } else if (test.resflag == resflag_value::kPass) {
      l_print(common::LogType::log, "all item test passed");
      files_.kav_log_res_write("PASS");
      publish_logpath();
      end_record(results::Verdict::pass);
      ui_print("[state]pass");
    } else {
      end_record(results::Verdict::fail);  // judged failed, though no verdict line shows it
    }
    l_print(common::LogType::log, "check the mutex if need release");
    // Lets other slots enter their RF block while this one waits for its module to be taken out.
    // The ownership test is needed since unlock() throws on a lock that is not held.
    if (rf_hold_ && rf_hold_->owns_lock()) rf_hold_->unlock();
  }
  process_module_detect();
}

// Resets the module again and again and reads its boot output; silence or a serial failure that no
// stop caused ends the wait. Without it, auto start would test the same module again.
void kav_testThread::Impl::process_module_detect() {
  l_print(common::LogType::log, "module detecte process");
  serial::SerialPort* port = ser;
  if (!port) {
    l_print(common::LogType::log, "skip detect");
    return;
  }
  while (stop_flag_test == 0) {
    // Read before the port is touched, so a stop at any point of this round shows in the later
    // comparison.
    const unsigned stops_before = stop_closes_;
    std::string heard;
    std::string failure;
    try {
      if (!port->is_open()) port->open();
      port->set_timeout(std::chrono::milliseconds(500));
      port->set_baudrate(chip::family(params_.chip_type).banner_baud);
      serial::kav_set_reboot(*port, "download");
      heard = common::utf8_drop_invalid(port->read(100));
    } catch (const std::exception& error) {
      failure = error.what();
      if (failure.empty()) failure = "serial error";
    }
    // a stop closes the port under the open, the reset or the read, which
    // tells nothing about the module: ask again
    const bool stop_closed = (stops_before & 1U) != 0 || stop_closes_ != stops_before;
    // With 2 read at the start, 3 or 4 now means a stop closed the port meanwhile; an odd start
    // such as 3 means a close was already under way. Either way the round is repeated.
    if (!stop_closed && !failure.empty()) {
      common::try_print(failure);
      break;
    }
    if (!stop_closed && heard.empty()) break;  // no boot output: the module is out
    if (!heard.empty()) common::try_print("FOUND");
    try {
      port->close();
    } catch (const std::exception&) {
    }
    pause(std::chrono::milliseconds(300));
  }
  try {
    port->close();
  } catch (const std::exception&) {
  }
}

void kav_testThread::Impl::ui_stop() {
  // The flags go up before the port closes, so the slot thread finds them set when its read or
  // write fails.
  stop_flag_ui = 1;
  kav_device->stopFlg = true;
  stopthread();
}

void kav_testThread::Impl::stopthread() {
  ui_print("[state]finish btn up");
  ui_print("[state]idle");
  // The port belongs to the downloader's connection; closing it from here is
  // safe and fails the slot thread's read or write in progress.
  if (serial::SerialPort* port = ser) {
    ++stop_closes_;
    // The error is swallowed so that the second count still follows. Left odd, the counter would
    // make the removal wait take each later failure or silence for a stop.
    try {
      port->close();
    } catch (const std::exception&) {
    }
    ++stop_closes_;
  }
  thread_.quit();
}

std::string kav_testThread::Impl::logpath() const {
  // Returns a copy taken under the lock, as the slot thread may be replacing the text.
  std::lock_guard<std::mutex> lock(published_mutex_);
  return logpath_;
}

std::string kav_testThread::Impl::mac() const {
  std::lock_guard<std::mutex> lock(published_mutex_);
  return mac_;
}

void kav_testThread::Impl::publish_logpath() {
  std::lock_guard<std::mutex> lock(published_mutex_);
  logpath_ = files_.logpath;
}

void kav_testThread::Impl::publish_mac(const std::string& mac) {
  std::lock_guard<std::mutex> lock(published_mutex_);
  mac_ = mac;
}

}  // namespace engine
