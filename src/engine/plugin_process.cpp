#include "engine/plugin_process.h"

#include <QString>
#include <QStringList>

#include <thread>

#ifndef Q_OS_WIN
#include <signal.h>
#include <unistd.h>
#endif

namespace engine {

namespace {

// Short enough that a stop or a time-out is seen at once.
constexpr int kSliceMs = 100;

}  // namespace

PluginProcess::~PluginProcess() {
  if (state() != QProcess::NotRunning) end_group();
}

bool PluginProcess::start_shell(const std::string& command, const std::filesystem::path& workdir) {
  setProcessChannelMode(QProcess::MergedChannels);
  setWorkingDirectory(QString::fromStdString(workdir.string()));
#ifdef Q_OS_WIN
  // cmd.exe parses its own command line: hand it over unquoted
  setProgram(QStringLiteral("cmd.exe"));
  setNativeArguments(QStringLiteral("/c ") + QString::fromStdString(command));
#else
  setProgram(QStringLiteral("/bin/sh"));
  setArguments({QStringLiteral("-c"), QString::fromStdString(command)});
#endif
  start(QIODevice::ReadOnly);
  if (!waitForStarted(-1)) return false;
  group_ = processId();
  return true;
}

void PluginProcess::hand_out_lines(const std::function<void(const std::string&)>& on_line) {
  while (canReadLine()) on_line(readLine().toStdString());
}

PluginEnd PluginProcess::read_lines(std::chrono::seconds limit, const std::atomic<int>& stop,
                                    const std::function<void(const std::string&)>& on_line) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    hand_out_lines(on_line);
    if (state() == QProcess::NotRunning) {
      const QByteArray rest = readAll();
      if (!rest.isEmpty()) on_line(rest.toStdString());
      return PluginEnd::finished;
    }
    const bool stopped = stop != 0;
    if (stopped || std::chrono::steady_clock::now() >= deadline) {
      end_group();
      hand_out_lines(on_line);
      const QByteArray rest = readAll();
      if (!rest.isEmpty()) on_line(rest.toStdString());
      return stopped ? PluginEnd::stopped : PluginEnd::timed_out;
    }
    waitForReadyRead(kSliceMs);
  }
}

#ifdef Q_OS_WIN

void PluginProcess::setupChildProcess() {}

bool PluginProcess::group_alive() const {
  return state() != QProcess::NotRunning;
}

// Windows has no process groups to signal; the shell alone is ended.
void PluginProcess::end_group() {
  terminate();
  if (!waitForFinished(static_cast<int>(std::chrono::milliseconds(kTermGrace).count()))) {
    kill();
    waitForFinished(-1);
  }
}

#else

void PluginProcess::setupChildProcess() {
  ::setpgid(0, 0);
}

// Zombies count as members too, so a group whose reaper is slow waits the
// whole grace.
bool PluginProcess::group_alive() const {
  return group_ > 0 && ::kill(-static_cast<pid_t>(group_), 0) == 0;
}

void PluginProcess::end_group() {
  if (group_ <= 0) return;
  const pid_t group = static_cast<pid_t>(group_);
  ::kill(-group, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kTermGrace;
  while (std::chrono::steady_clock::now() < deadline) {
    // waiting for the shell also reaps it, so that it leaves the group
    if (state() != QProcess::NotRunning) {
      waitForFinished(kSliceMs / 2);
    } else if (group_alive()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs / 2));
    } else {
      break;
    }
  }
  if (group_alive()) ::kill(-group, SIGKILL);
  waitForFinished(-1);
  group_ = 0;
}

#endif

}  // namespace engine
