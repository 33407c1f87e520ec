/*
 * Brings up the emulator and the station as child processes and takes them down again. The order
 * is fixed: the emulator yields the ports file, the generator writes those ports into the
 * station's working directory, the caller's hook may change it, and only then does the station
 * start there. The status port is chosen by the station itself, so it is read from the station's
 * captured output and is 0 until start() has returned. Stopping goes the other way round, station
 * first.
 */
#include "rig/demo_station.h"

#include <QProcess>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace demo {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that does not exist yet reads as an empty string, so polling may begin before the station
// has written anything.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls `ready` every 50 ms for at most `limit`, and gives up early when
// `alive` says the program it waits for has ended.
template <typename Ready, typename Alive>
bool wait_until(Ready ready, Alive alive, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    // Asks once more, because the program may have written its last output between the first check
    // and its end.
    if (!alive()) return ready();
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace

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

// Each pointer is tested, so this also works when start() threw half way and only the emulator
// exists.
void DemoStation::stop() {
  if (station_) station_->stop();
  if (modsim_) modsim_->stop();
}

bool DemoStation::station_running() const {
  return station_ && station_->running();
}

pid_t DemoStation::station_pid() const {
  return station_ ? station_->pid() : 0;
}

void DemoStation::wait_for_station() {
  if (station_) station_->wait();
}

void DemoStation::start_modsim() {
  modsim_ = std::make_unique<modsimrig::ModsimProgram>(modsimrig::ModsimOptions{.program = KAV_MODSIM,
                                                                                .scenario = options_.scenario,
                                                                                .dir = options_.dir,
                                                                                .log = modsim_log().string(),
                                                                                .pace = options_.pace,
                                                                                .listen = {}});
}

void DemoStation::write_workdir() {
  QProcess generator;
  generator.setProcessChannelMode(QProcess::MergedChannels);
  // Status port 0 asks for a free port, so demos can run side by side.
  QStringList args{QString::fromStdString(workdir().string()),
                   "--ports",
                   QString::fromStdString(modsim_->ports_file().string()),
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
  std::vector<std::string> args;
  if (!options_.platform.empty()) args = {"-platform", options_.platform};
  // Stored in the member before the wait below, so the destructor stops the station even when it
  // never reports its port.
  station_ = std::make_unique<modsimrig::ChildProcess>(
      KAV_STATION, args,
      modsimrig::ChildOptions{.output = station_output().string(), .working_directory = workdir().string()});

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
        // A carriage return is let through because stoi stops at it.
        return !port.empty() && port.find_first_not_of("0123456789\r") == std::string::npos;
      },
      [&] { return station_->running(); }, 30s);
  if (!up) throw std::runtime_error("kav-station did not come up: " + modsimrig::output_tail(station_output()));
  status_port_ = static_cast<std::uint16_t>(std::stoi(port));
}

}  // namespace demo
