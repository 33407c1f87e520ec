#pragma once

#include <QProcess>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace engine {

// How the wait for a plug-in ended.
enum class PluginEnd { finished, timed_out, stopped };

// One plug-in's command line run through the system shell, its standard
// output and error joined. The shell and everything it starts share a
// process group of their own, so a time-out or a stop ends them all.
class PluginProcess : public QProcess {
 public:
  // Grace between the polite and the hard end of the group.
  static constexpr std::chrono::seconds kTermGrace{2};

  PluginProcess() = default;
  ~PluginProcess() override;

  // Starts `command` in `workdir`; false, with errorString(), when it cannot.
  bool start_shell(const std::string& command, const std::filesystem::path& workdir);

  // Hands every output line (up to and including its LF, the last one
  // perhaps without) to `on_line` as it arrives, until the program has
  // ended, `limit` has passed or `stop` turns non-zero; the last two end the
  // whole group first. Reacts within about 100 ms.
  PluginEnd read_lines(std::chrono::seconds limit, const std::atomic<int>& stop,
                       const std::function<void(const std::string&)>& on_line);

  // SIGTERM to the group, SIGKILL to what is left of it after kTermGrace.
  void end_group();

 protected:
  void setupChildProcess() override;

 private:
  void hand_out_lines(const std::function<void(const std::string&)>& on_line);
  bool group_alive() const;

  qint64 group_ = 0;  // the shell's pid, which is also the group's id
};

}  // namespace engine
