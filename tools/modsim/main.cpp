// kav-modsim: serves emulated modules' ports as RFC 2217 ports.
//   kav-modsim --scenario FILE [--listen HOST] [--base-port N] [--ports-file F]
//              [--pace | --no-pace] [--log F]
#include <pthread.h>

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>

#include "common/local_time.h"
#include "common/numbers.h"
#include "common/text_util.h"
#include "common/version.h"
#include "modsim/rfc2217_server.h"
#include "modsim/scenario.h"

namespace {

constexpr const char* kUsage =
    "usage: kav-modsim --scenario FILE [--listen HOST] [--base-port N] [--ports-file F] [--pace | --no-pace]\n"
    "                  [--log F]\n"
    "Emulates the modules of a test fixture and serves each slot's two serial ports as\n"
    "RFC 2217 ports, rfc2217://HOST:PORT, for the station and kav-cli.\n"
    "  --scenario FILE  the fixture: slots 1 to 4, each a queue of modules with their chip\n"
    "                   family, part, MAC, wiring, firmware, RF output and faults, as JSON\n"
    "                   (docs/modsim-scenario.md); at most 1 MiB\n"
    "  --listen HOST    address or host name to listen on (default 127.0.0.1)\n"
    "  --base-port N    slot s port j is served on TCP port N + 2(s-1) + (j-1) (default\n"
    "                   40001; 0 takes free ports)\n"
    "  --ports-file F   writes the served ports to F as JSON once all listen\n"
    "  --pace, --no-pace  bytes move at the line rate (default) or at once\n"
    "  --log F          resets, boots, rates, commands, swaps and the bytes moved each way\n"
    "                   go to F (default: standard output)\n"
    "PORT1 carries the reset lines: RTS asserted alone holds the module in reset (EN\n"
    "low), DTR asserted alone holds IO0 low, so releasing RTS with DTR asserted starts\n"
    "the ROM boot-loader and releasing it with DTR clear boots the firmware. PORT2 is\n"
    "the firmware's console. SIGINT and SIGTERM end it.\n"
    "  -h, --help       this text\n"
    "  -v, --version    the program's version\n";

// The initial values are the defaults for flags not given. An empty ports_file writes no file, and
// an empty log sends the log to standard output.
struct Options {
  std::string scenario;
  std::string listen = "127.0.0.1";
  int base_port = 40001;
  std::string ports_file;
  bool paced = true;
  std::string log;
};

// Timestamped lines to the log file or standard output, from any thread.
class Log {
 public:
  // Appends, so the lines of earlier runs stay. With an empty path file_ stays closed, which is
  // how line() knows to use standard output.
  explicit Log(const std::string& path) {
    if (!path.empty()) {
      file_.open(path, std::ios::app);
      if (!file_) throw std::runtime_error("cannot write log " + path);
    }
  }
  // An untimestamped line to standard output, never torn by a log line.
  void plain(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::cout << text << std::endl;
  }
  void line(const std::string& text) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // strftime has no field for milliseconds, so the part below a second is worked out here and
    // printed after the stamp.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm local = common::local_tm(seconds);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const std::string millis = common::format_text(".%03d", static_cast<int>(ms));
    // The time was taken before the lock, so lines of two threads can stand slightly out of time
    // order, but each comes out whole. std::endl flushes, so a reader following the log sees the
    // line at once.
    std::lock_guard lock(mutex_);
    (file_.is_open() ? file_ : std::cout) << stamp << millis << ' ' << text << std::endl;
  }

 private:
  std::mutex mutex_;  // guards file_ and standard output
  std::ofstream file_;
};

// Goes through the arguments once; a flag given twice keeps its last value. Flags without a value
// are dealt with first, so whatever gets past them must be followed by one. Errors are thrown as
// std::invalid_argument, which main turns into exit code 2.
Options parse(int argc, char** argv) {
  Options options;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--pace" || flag == "--no-pace") {
      options.paced = flag == "--pace";
      continue;
    }
    if (flag == "-h" || flag == "--help") {
      std::cout << kUsage;
      std::exit(0);
    }
    if (flag == "-v" || flag == "--version") {
      std::cout << "kav-modsim " << common::kProjectVersion << "\n";
      std::exit(0);
    }
    // This comes before the flag's name is checked, so an unknown flag at the very end is reported
    // as lacking a value.
    if (i + 1 >= args.size()) throw std::invalid_argument(flag + " needs a value");
    const std::string& value = args[++i];
    if (flag == "--scenario") {
      options.scenario = value;
    } else if (flag == "--listen") {
      options.listen = value;
    } else if (flag == "--base-port") {
      const auto port = common::parse_whole(value);
      // Four slots with two ports each use the base port and the seven above it, so this limit
      // keeps the last one within the TCP range.
      if (!port || *port < 0 || *port > 65535 - 8) throw std::invalid_argument("bad base port " + value);
      options.base_port = static_cast<int>(*port);
    } else if (flag == "--ports-file") {
      options.ports_file = value;
    } else if (flag == "--log") {
      options.log = value;
    } else {
      throw std::invalid_argument("unknown option " + flag);
    }
  }
  if (options.scenario.empty()) throw std::invalid_argument("--scenario is required");
  return options;
}

// The scenario's emulated slots and the servers of their ports.
struct Fixture {
  std::vector<std::unique_ptr<modsim::EmulatedSlot>> slots;
  std::vector<std::unique_ptr<modsim::Rfc2217Server>> servers;  // after slots: they go first
  nlohmann::ordered_json ports = nlohmann::ordered_json::array();
};

// Builds one slot, starts a server for each of its two ports and hands everything to the fixture.
// The observers keep a reference to the log, which therefore has to outlive the slots and servers.
void serve_slot(int number, const modsim::SlotSpec& spec, const Options& options, Log& log, Fixture& fixture) {
  const std::string prefix = "slot " + std::to_string(number);
  // the first module goes in as the slot starts: the observer must be there
  auto slot = std::make_unique<modsim::EmulatedSlot>(
      spec, options.paced, [&log, prefix](const std::string& what) { log.line(prefix + ": " + what); });
  for (int port : {1, 2}) {
    // With the default base, port 1 of slot 2 gets 40001 + 2 + 0 = 40003. A base of 0 is passed on
    // as 0 for every port instead of being counted up from.
    const int tcp = options.base_port ? options.base_port + 2 * (number - 1) + port - 1 : 0;
    auto server = std::make_unique<modsim::Rfc2217Server>(
        port == 1 ? slot->port1() : slot->port2(), options.listen, static_cast<std::uint16_t>(tcp),
        [&log, prefix, port](const std::string& text) {
          log.line(prefix + " port" + std::to_string(port) + ": " + text);
        });
    server->start();
    log.plain(prefix + " port" + std::to_string(port) + ' ' + server->url());
    nlohmann::ordered_json entry;
    entry["slot"] = number;
    entry["port"] = "port" + std::to_string(port);
    entry["url"] = server->url();
    fixture.ports.push_back(entry);
    fixture.servers.push_back(std::move(server));
  }
  // The loop has just appended PORT1's server and then PORT2's, so PORT1's is second from the end.
  // The plain pointer stays good when later slots make the vector grow, because only the
  // unique_ptr moves, not the server.
  modsim::Rfc2217Server* port1_server = fixture.servers[fixture.servers.size() - 2].get();
  slot->set_drop_handler([port1_server](int) { port1_server->drop_client(); });
  fixture.slots.push_back(std::move(slot));
}

void write_ports_file(const std::string& path, const nlohmann::ordered_json& ports) {
  // whole or not at all: a reader may be waiting for the file
  const std::string temporary = path + ".tmp";
  {
    // The inner block ends the stream's life, so the text is flushed and the file closed before
    // the rename puts it in place.
    std::ofstream file(temporary, std::ios::trunc);
    file << ports.dump(2) << '\n';
    if (!file) throw std::runtime_error("cannot write " + path);
  }
  // On POSIX systems rename replaces an existing file in one step, so a ports file from an earlier
  // run needs no removal first.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
}

// Serves the scenario until SIGINT or SIGTERM.
void serve(const Options& options, sigset_t& stop_signals) {
  // Declared before the fixture and so destroyed after it, also when an exception ends this
  // function: slots and servers report to it.
  Log log(options.log);
  const modsim::Scenario scenario = modsim::load_scenario(options.scenario);
  Fixture fixture;
  for (const auto& [number, spec] : scenario.slots) serve_slot(number, spec, options, log, fixture);
  // Comes after the loop, so that a reader who finds the file can connect to each port listed in
  // it.
  if (!options.ports_file.empty()) write_ports_file(options.ports_file, fixture.ports);
  log.line("serving " + std::to_string(fixture.slots.size()) + " slots");
  int signal = 0;
  // The main thread waits here while other threads do the serving. Both signals are blocked, so
  // one that arrives during the start-up stays pending and is picked up here, after the slots have
  // been set up.
  sigwait(&stop_signals, &signal);
  log.line(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
  // The order matters. The drop handlers hold plain pointers to the servers, so they go first; the
  // servers work on the slots' ports, so they go before the slots.
  for (auto& slot : fixture.slots) slot->set_drop_handler({});
  fixture.servers.clear();
  fixture.slots.clear();
}

}  // namespace

// Exit codes: 0 after a stop signal, the help or the version, 1 for a failure while setting up or
// serving, 2 for a bad command line.
int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a reader of the log that went away is no reason to die
  Options options;
  try {
    options = parse(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "kav-modsim: " << error.what() << " (see kav-modsim --help)\n";
    return 2;
  }
  // every thread started from here on leaves SIGINT and SIGTERM to sigwait()
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  QCoreApplication app(argc, argv);  // the servers' threads run Qt event loops
  // On Unix the QCoreApplication constructor applies the environment's locale, so a setting for
  // number formats made before it could be undone.
  common::use_c_numbers();
  try {
    serve(options, stop_signals);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler has to stand first to be reached;
    // the message names the scenario, which what() would not.
    std::cerr << "kav-modsim: " << options.scenario << ": out of memory\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "kav-modsim: " << error.what() << '\n';
    return 1;
  } catch (...) {
    std::cerr << "kav-modsim: " << options.scenario << ": unexpected failure\n";
    return 1;
  }
  return 0;
}
