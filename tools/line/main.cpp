// kav-line: the line view, a read-only web page and JSON API over the
// line's results database.
#include <QCoreApplication>
#include <QMetaObject>

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <pthread.h>

#include "line/event_hub.h"
#include "line/line_db.h"
#include "line_server.h"
#include "notifier.h"
#include "results/results_url.h"

namespace {

// The text goes to stdout for --help, and to stderr after an unknown argument or a missing --db.
const char* const kUsage =
    "usage: kav-line --db URL [--listen HOST:PORT]\n"
    "  The line view: every station's slots, yield and RF figures as a web page\n"
    "  and a JSON API, read from the line's results database.\n"
    "  --db URL           the results database, postgresql://[user@]host[:port]/dbname\n"
    "                     (the password from PGPASSWORD or ~/.pgpass)\n"
    "  --listen HOST:PORT where to serve the page (default 127.0.0.1:8080)\n"
    "  -h, --help, -v, --version\n";

struct Options {
  std::string db;
  std::string host = "127.0.0.1";
  int port = 8080;
};

// Splits at the last colon, so an IPv6 host keeps its own: [::1]:9000 gives host ::1 and port
// 9000. The options are written only once both parts have passed, so a refused text leaves the
// defaults in place.
bool parse_listen(const std::string& text, Options& options) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = text.substr(colon + 1);
  // At most five digits reach std::stoi, so it can neither throw nor overflow; 99999 converts and
  // is then refused by the range check.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const int number = std::stoi(port);
  if (number < 1 || number > 65535) return false;
  options.host = host;
  options.port = number;
  return true;
}

bool loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version" || arg == "-v") {
      std::printf("kav-line %s\n", KAV_LINE_VERSION);
      return 0;
    }
    // Either option given last, without a value, falls through to the message below and ends with
    // status 2.
    if ((arg == "--db" || arg == "--listen") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--db") {
        options.db = value;
      } else if (!parse_listen(value, options)) {
        std::fprintf(stderr, "kav-line: --listen wants HOST:PORT, not %s\n", value.c_str());
        return 2;
      }
      continue;
    }
    std::fprintf(stderr, "kav-line: unknown argument %s\n%s", arg.c_str(), kUsage);
    return 2;
  }
  if (options.db.empty()) {
    std::fprintf(stderr, "kav-line: --db URL is required\n%s", kUsage);
    return 2;
  }

  // SIGINT and SIGTERM are taken by one thread of ours, blocked everywhere
  // else; a client that goes away must not end the process
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // A new thread inherits the signal mask of the one that starts it, so this has to come before
  // anything that may start a thread. Otherwise a signal could reach a thread that has not blocked
  // it and end the process before sigwait sees it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  QCoreApplication app(argc, argv);
  results::ResultsUrl url;
  try {
    url = results::parse_results_url(options.db);
    // This object lasts only to the end of the try block: it makes a bad URL or database end the
    // program here with status 1. The notifier opens a LineDb of its own.
    line::LineDb check(url);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kav-line: %s\n", error.what());
    return 1;
  }

  // The notifier keeps a reference to the hub, so the hub is declared first and destroyed after
  // it.
  line::EventHub hub(linetool::kMaxEventClients, linetool::kEventQueueLimit);
  std::unique_ptr<linetool::Notifier> notifier;
  try {
    notifier = std::make_unique<linetool::Notifier>(url, hub);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kav-line: %s\n", error.what());
    return 1;
  }

  httplib::Server server;
  // The server takes ownership of the pool returned here and deletes it.
  server.new_task_queue = [] { return new httplib::ThreadPool(linetool::kWorkerThreads); };
  // a client that stops reading frees its thread after this
  server.set_write_timeout(5, 0);
  server.set_read_timeout(5, 0);
  server.set_payload_max_length(64 * 1024);
  linetool::add_routes(server, url, hub);
  // Binding is done here, apart from serving, so that a port in use is reported with status 1
  // before the address is printed or a thread started.
  if (!server.bind_to_port(options.host, options.port)) {
    std::fprintf(stderr, "kav-line: cannot listen on %s:%d\n", options.host.c_str(), options.port);
    return 1;
  }
  if (!loopback(options.host)) {
    std::fprintf(stderr,
                 "kav-line: listening on %s, beyond this computer: the page has no login; put it behind the "
                 "factory's proxy\n",
                 options.host.c_str());
  }
  std::printf("kav-line %s: http://%s:%d/ on %s\n", KAV_LINE_VERSION,
              options.host.find(':') != std::string::npos ? ("[" + options.host + "]").c_str() : options.host.c_str(),
              options.port, url.text.c_str());
  // The main thread now stays in the event loop; without a flush the line could sit in the buffer
  // when stdout is a pipe or a file.
  std::fflush(stdout);

  std::thread serving([&server] { server.listen_after_bind(); });
  // sigwait takes a blocked signal as an ordinary return value, so no signal handler is needed.
  // quit is queued because this is not the application's thread; a signal that comes before exec()
  // waits in the event queue and ends the loop once it runs.
  std::thread stopping([&stop_signals, &app] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
  });
  app.exec();
  // The hub closes first: the serving thread returns only after its workers have finished, so a
  // handler still waiting on the hub would hold up the join below.
  hub.close();
  server.stop();
  serving.join();
  stopping.join();
  return 0;
}
