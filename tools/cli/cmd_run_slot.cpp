// Runs one slot of the station without its window: the working directory's
// configuration and test flow as the station's start-up reads them, the
// slot thread, its console lines on standard output and its records in the
// working directory's results database.
#include <QSysInfo>

#include <pthread.h>

#include <condition_variable>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "commands.h"
#include "common/config_file_handle.h"
#include "common/console_print.h"
#include "common/local_time.h"
#include "common/text_util.h"
#include "engine/kav_test.h"
#include "engine/station_config.h"
#include "engine/verdict_counter.h"
#include "results/attempts.h"
#include "results/record_writer.h"
#include "results/results_url.h"

namespace cli {

namespace {

// The window's part for the slot thread, with no window: the host name, the
// tool version, no status store to keep the MAC in, and the records handed
// to the working directory's results database as the station hands them.
class WindowFreeFrame : public engine::Frame {
 public:
  WindowFreeFrame(const std::filesystem::path& workdir, results::RecordWriter& writer, const std::string& url)
      : workdir_(workdir), writer_(writer), lookup_(results::parse_results_url(url)) {}
  std::string pcName() const override { return host_; }
  std::string factory_test_tool_ver() const override { return engine::kFactoryTestToolVer; }
  void update_global_kav_mac(const std::string&, const std::string&) override {}
  void record_written(const std::string& path) override { writer_.submit((workdir_ / path).string()); }
  // The stored tests once this run's own are stored too.
  std::optional<int> attempts(const results::TestRecord& record) override {
    constexpr auto kBound = std::chrono::seconds(5);
    if (!writer_.wait_idle(kBound)) return std::nullopt;
    const auto ids = lookup_.stored(results::module_keys(record), kBound);
    return ids ? std::optional<int>(static_cast<int>(ids->size())) : std::nullopt;
  }

 private:
  const std::string host_ = QSysInfo::machineHostName().toStdString();
  const std::filesystem::path workdir_;
  results::RecordWriter& writer_;
  results::AttemptLookup lookup_;
};

// The results_db setting as the station takes it: a relative SQLite path
// counts from the working directory.
std::string results_url(const std::filesystem::path& workdir, const common::Settings& dut_config) {
  const std::string* setting = common::find_setting(dut_config, "common_conf", "results_db");
  const std::string url = setting ? *setting : std::string();
  const results::ResultsUrl parsed = results::parse_results_url(url);
  if (parsed.kind != results::ResultsUrl::Kind::sqlite || std::filesystem::path(parsed.path).is_absolute()) return url;
  return "sqlite:" + (workdir / parsed.path).lexically_normal().string();
}

// The slot's pane on standard output, and the verdicts it carries.
class VerdictCountingSink : public engine::PrintSink {
 public:
  void write(const std::string& line, const std::string& err) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::tm now = common::local_tm(std::time(nullptr));
    // a failure message of two lines gets the time in front of both
    const std::string time = common::format_text("[%02d:%02d]", now.tm_min, now.tm_sec);
    std::cout << time << common::replace_all(line + err, "\n", "\n" + time) << std::endl;
    // a module is in test from its synchronisation to its verdict
    if (line == "chip sycn ok") in_test_ = true;
    if (line == "[state]pass" || line == "[state]fail") in_test_ = false;
    if (verdicts_.line(line)) changed_.notify_all();
  }

  // SIGINT or SIGTERM: the slot stops once the module in test has its
  // verdict; a second one stops it at once, as STOP does. Gives how many
  // came so far.
  int interrupt() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++interrupts_;
    changed_.notify_all();
    return interrupts_;
  }

  void thread_ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  // Waits until the thread ends, until `modules` were tested, until an
  // interrupt finds no module in test or a second interrupt comes; true when
  // the thread ended.
  bool wait(long long modules) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      return ended_ || (modules > 0 && verdicts_.tested() >= modules) || (interrupts_ > 0 && !in_test_) ||
             interrupts_ > 1;
    });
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
  bool in_test_ = false;
  int interrupts_ = 0;
};

// Turns SIGINT and SIGTERM into VerdictCountingSink::interrupt() on a thread
// of its own; made before any other thread, so that every thread leaves the
// two signals to it.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGUSR1);  // the end of the command
    pthread_sigmask(SIG_BLOCK, &signals_, &before_);
  }
  ~StopSignals() {
    stop_forwarding();
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Ends the forwarding thread; call it before the sink goes.
  void stop_forwarding() {
    if (!watcher_.joinable()) return;
    pthread_kill(watcher_.native_handle(), SIGUSR1);
    watcher_.join();
  }

  void forward_to(VerdictCountingSink& sink) {
    watcher_ = std::thread([this, &sink] {
      for (int signal = 0; sigwait(&signals_, &signal) == 0 && signal != SIGUSR1;) {
        const int count = sink.interrupt();
        std::cerr << "kav-cli: run-slot: " << (signal == SIGINT ? "SIGINT" : "SIGTERM")
                  << (count == 1 ? ": stopping after the module in test (again: at once)" : ": stopping at once")
                  << std::endl;
      }
    });
  }

 private:
  sigset_t signals_;
  sigset_t before_;
  std::thread watcher_;
};

// The configuration and test flow as the station's start-up reads them; the
// start-up lines go to standard error, also when the reading fails.
engine::StationConfig load_config(const std::string& workdir) {
  std::ostringstream startup;
  try {
    engine::StationConfig config = engine::load_station_config(workdir, startup);
    std::cerr << startup.str();
    return config;
  } catch (const std::exception&) {
    std::cerr << startup.str();
    throw;
  }
}

std::unique_ptr<results::RecordWriter> open_writer(const std::string& workdir, const common::Settings& dut_config) {
  results::RecordWriter::Options options;
  options.url = results_url(workdir, dut_config);
  options.record_dir = (std::filesystem::path(workdir) / "record").lexically_normal().string();
  return std::make_unique<results::RecordWriter>(options);
}

// Runs the thread until it ends, until `modules` were tested or until the
// signals stop it; the forwarding of the signals ends with it.
void test_modules(engine::kav_testThread& thread, VerdictCountingSink& sink, StopSignals& stop_signals,
                  long long modules) {
  if (thread.params().autostartEn != 0) {
    std::cerr << "kav-cli: run-slot: auto start is on, testing module after module: Ctrl-C or --modules N ends"
              << std::endl;
  }
  QObject::connect(
      &thread, &QThread::finished, &thread, [&sink] { sink.thread_ended(); }, Qt::DirectConnection);
  stop_signals.forward_to(sink);
  thread.start();
  if (!sink.wait(modules)) Q_EMIT thread.SIGNAL_STOP();
  thread.wait();
  stop_signals.stop_forwarding();
}

// Stops the writer once the thread is gone and gives the command's status.
int close_writer(results::RecordWriter& writer, const VerdictCountingSink& sink) {
  const std::size_t unstored = writer.stop();
  common::set_print_sink(nullptr);
  if (unstored > 0) {
    std::cerr << "kav-cli: run-slot: " << unstored
              << " records not yet in the results database; their files in record/ are stored at the next start"
              << std::endl;
  }
  return sink.all_passed() ? kOk : kFailure;
}

}  // namespace

int run_run_slot(const ParsedArgs& args) {
  const std::string workdir = args.text("--workdir");
  const std::string slot = std::to_string(*args.whole("--slot"));
  const long long modules = args.whole("--modules").value_or(0);
  StopSignals stop_signals;

  engine::StationConfig config;
  try {
    config = load_config(workdir);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  // the station's diagnostics and echoed log lines go to standard error:
  // standard output is the slot's pane
  common::set_print_sink([](std::string_view line) { std::cerr << line << '\n'; });

  config.dut_config["common_conf"].set("dut_num", slot);
  const engine::SharedSettings dut_config(config.dut_config);
  const engine::SharedTestFlow test_flow(config.test_flow);
  std::mutex rfmutex;
  std::unique_ptr<results::RecordWriter> writer;
  std::unique_ptr<WindowFreeFrame> frame;
  VerdictCountingSink sink;
  std::unique_ptr<engine::kav_testThread> thread;
  try {
    writer = open_writer(workdir, config.dut_config);
    frame = std::make_unique<WindowFreeFrame>(workdir, *writer, results_url(workdir, config.dut_config));
    thread = std::make_unique<engine::kav_testThread>(sink, dut_config, test_flow, rfmutex, *frame, workdir);
  } catch (const std::exception& error) {
    common::set_print_sink(nullptr);
    return fail(error.what());
  }
  test_modules(*thread, sink, stop_signals, modules);
  thread.reset();
  return close_writer(*writer, sink);
}

}  // namespace cli
