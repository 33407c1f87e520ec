#include "rig/demo_station.h"

#include <sys/prctl.h>

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace demo {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string last_lines(const fs::path& path) {
  const std::string text = read_all(path);
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// Polls `ready` every 50 ms for at most `limit`, and gives up early when
// `alive` says the program it waits for has ended.
template <typename Ready, typename Alive>
bool wait_until(Ready ready, Alive alive, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    if (!alive()) return ready();
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace

ChildProgram::~ChildProgram() {
  stop();
}

void ChildProgram::stop(std::chrono::milliseconds grace) {
  if (state() == QProcess::NotRunning) return;
  terminate();
  if (!waitForFinished(static_cast<int>(grace.count()))) {
    kill();
    waitForFinished(5000);
  }
}

void ChildProgram::setupChildProcess() {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

DemoStation::DemoStation(Options options) : options_(std::move(options)) {}

DemoStation::~DemoStation() {
  stop();
}

void DemoStation::start() {
  fs::create_directories(options_.dir);
  start_modsim();
  write_workdir();
  if (options_.prepare) options_.prepare(workdir());
  start_station();
}

void DemoStation::stop() {
  if (station_) station_->stop();
  if (modsim_) modsim_->stop();
}

bool DemoStation::station_running() const {
  // without an event loop the state changes only when asked to look
  if (station_ && station_->state() != QProcess::NotRunning) station_->waitForFinished(0);
  return station_ && station_->state() != QProcess::NotRunning;
}

qint64 DemoStation::station_pid() const {
  return station_ ? station_->processId() : 0;
}

void DemoStation::wait_for_station() {
  if (station_) station_->waitForFinished(-1);
}

void DemoStation::start_modsim() {
  const fs::path ports = options_.dir / "ports.json";
  fs::remove(ports);
  modsim_ = std::make_unique<ChildProgram>();
  modsim_->setProcessChannelMode(QProcess::MergedChannels);
  modsim_->setStandardOutputFile(QString::fromStdString((options_.dir / "modsim.out").string()));
  QStringList args{"--scenario",
                   QString::fromStdString(options_.scenario),
                   "--base-port",
                   "0",
                   "--ports-file",
                   QString::fromStdString(ports.string()),
                   "--log",
                   QString::fromStdString(modsim_log().string()),
                   options_.pace ? "--pace" : "--no-pace"};
  modsim_->start(KAV_MODSIM, args);
  const bool listening = wait_until([&] { return fs::exists(ports) && fs::file_size(ports) > 0; },
                                    [&] { return modsim_->state() != QProcess::NotRunning; }, 10s);
  if (!listening) throw std::runtime_error("kav-modsim did not come up: " + last_lines(options_.dir / "modsim.out"));
}

void DemoStation::write_workdir() {
  QProcess generator;
  generator.setProcessChannelMode(QProcess::MergedChannels);
  QStringList args{QString::fromStdString(workdir().string()),
                   "--ports",
                   QString::fromStdString((options_.dir / "ports.json").string()),
                   "--status-port",
                   "0",
                   "--auto-start",
                   options_.auto_start ? "1" : "0"};
  if (!options_.part.empty()) args << "--part" << QString::fromStdString(options_.part);
  generator.start(KAV_DEMO_WORKDIR, args);
  if (!generator.waitForFinished(60000) || generator.exitStatus() != QProcess::NormalExit ||
      generator.exitCode() != 0) {
    throw std::runtime_error("kav-demo-workdir failed: " + generator.readAll().trimmed().toStdString());
  }
}

void DemoStation::start_station() {
  station_ = std::make_unique<ChildProgram>();
  station_->setProcessChannelMode(QProcess::MergedChannels);
  station_->setStandardOutputFile(QString::fromStdString(station_output().string()));
  station_->setWorkingDirectory(QString::fromStdString(workdir().string()));
  QStringList args;
  if (!options_.platform.empty()) args << "-platform" << QString::fromStdString(options_.platform);
  station_->start(KAV_STATION, args);

  // "status service: listening on 127.0.0.1:PORT"
  const std::string mark = "status service: listening on ";
  std::string port;
  const bool up = wait_until(
      [&] {
        const std::string output = read_all(station_output());
        const std::size_t at = output.find(mark);
        const std::size_t end = at == std::string::npos ? at : output.find('\n', at);
        if (end == std::string::npos) return false;
        const std::string address = output.substr(at + mark.size(), end - at - mark.size());
        port = address.substr(address.rfind(':') + 1);
        return !port.empty() && port.find_first_not_of("0123456789\r") == std::string::npos;
      },
      [&] { return station_->state() != QProcess::NotRunning; }, 30s);
  if (!up) throw std::runtime_error("kav-station did not come up: " + last_lines(station_output()));
  status_port_ = static_cast<std::uint16_t>(std::stoi(port));
}

}  // namespace demo
