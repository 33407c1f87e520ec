#pragma once

#include <QThread>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/slot_log.h"
#include "engine/shared_snapshot.h"
#include "engine/slot_files.h"
#include "engine/slot_io.h"
#include "engine/test_params.h"

namespace engine {

// Tests one module after another in one slot: synchronisation, chip check,
// RAM load, RF block under the station's RF lock, GPIO test, verdict and the
// wait for the module's removal. Built by the window for every start of the
// slot, started once; it is the log every chip and RF routine of the slot
// writes to. What it holds lives in kav_test_p.h.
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

  // The stop, on the thread that emits SIGNAL_STOP: the test in progress
  // runs on to its verdict, the run loop then ends.
  void ui_stop();
  void stopthread();

  // As read when the thread was built.
  const TestParams& params() const;
  // The MAC of the module under test, zeros before its chip check. Safe
  // from any thread.
  std::string MAC() const;
  // The current test's log file relative to the working directory; empty
  // until the test has made it. Safe from any thread.
  std::string logpath() const;
  // The error code of the last failed test, empty after a pass.
  const std::string& test_item_error_no() const;

  // Sizes by flash capacity code, 0x12 to 0x1C.
  static const std::pair<int, const char*> DETECTED_FLASH_SIZES[11];

 Q_SIGNALS:
  void SIGNAL_STOP();

 protected:
  void run() override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
