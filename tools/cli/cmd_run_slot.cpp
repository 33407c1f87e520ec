// Runs one slot of the station without its window: the working directory's
// configuration and test flow as the station's start-up reads them, the
// slot thread, and its console lines on standard output.
#include <QSysInfo>

#include <condition_variable>
#include <ctime>
#include <iostream>
#include <mutex>
#include <sstream>

#include "commands.h"
#include "common/console_print.h"
#include "common/local_time.h"
#include "common/text_util.h"
#include "engine/kav_test.h"
#include "engine/station_config.h"
#include "engine/verdict_counter.h"

namespace cli {

namespace {

// The window's part for the slot thread, with no window: the host name, the
// tool version, and no status store to keep the MAC in.
class WindowFreeFrame : public engine::Frame {
 public:
  std::string pcName() const override { return host_; }
  std::string factory_test_tool_ver() const override { return engine::kFactoryTestToolVer; }
  void update_global_kav_mac(const std::string&, const std::string&) override {}

 private:
  const std::string host_ = QSysInfo::machineHostName().toStdString();
};

// The slot's pane on standard output, and the verdicts it carries.
class VerdictCountingSink : public engine::PrintSink {
 public:
  void write(const std::string& line, const std::string& err) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::tm now = common::local_tm(std::time(nullptr));
    // a failure message of two lines gets the time in front of both
    const std::string time = common::format_text("[%02d:%02d]", now.tm_min, now.tm_sec);
    std::cout << time << common::replace_all(line + err, "\n", "\n" + time) << std::endl;
    if (verdicts_.line(line)) changed_.notify_all();
  }

  void thread_ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  // Waits until the thread ends, or until `modules` were tested; true when
  // the thread ended.
  bool wait(long long modules) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || (modules > 0 && verdicts_.tested() >= modules); });
    return ended_;
  }

  bool all_passed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return verdicts_.tested() > 0 && verdicts_.passed() == verdicts_.tested();
  }

 private:
  mutable std::mutex mutex_;  // guards the output order and the counts below
  std::condition_variable changed_;
  engine::VerdictCounter verdicts_;
  bool ended_ = false;
};

}  // namespace

int run_run_slot(const ParsedArgs& args) {
  const std::string workdir = args.text("--workdir");
  const std::string slot = std::to_string(*args.whole("--slot"));
  const long long modules = args.whole("--modules").value_or(0);

  std::ostringstream startup;
  engine::StationConfig config;
  try {
    config = engine::load_station_config(workdir, startup);
  } catch (const std::exception& error) {
    std::cerr << startup.str();
    return fail(error.what());
  }
  std::cerr << startup.str();
  // the station's diagnostics and echoed log lines go to standard error:
  // standard output is the slot's pane
  common::set_print_sink([](std::string_view line) { std::cerr << line << '\n'; });

  config.dut_config["common_conf"].set("dut_num", slot);
  const engine::SharedSettings dut_config(config.dut_config);
  const engine::SharedTestFlow test_flow(config.test_flow);
  std::mutex rfmutex;
  WindowFreeFrame frame;
  VerdictCountingSink sink;

  std::unique_ptr<engine::kav_testThread> thread;
  try {
    thread = std::make_unique<engine::kav_testThread>(sink, dut_config, test_flow, rfmutex, frame, workdir);
  } catch (const std::exception& error) {
    common::set_print_sink(nullptr);
    return fail(error.what());
  }
  QObject::connect(
      thread.get(), &QThread::finished, thread.get(), [&sink] { sink.thread_ended(); }, Qt::DirectConnection);
  thread->start();
  if (!sink.wait(modules)) Q_EMIT thread->SIGNAL_STOP();
  thread->wait();
  common::set_print_sink(nullptr);
  return sink.all_passed() ? kOk : kFailure;
}

}  // namespace cli
