/*
 * Runs a private PostgreSQL server in a temporary directory. Construction hands the directory to
 * an unprivileged user when the test is root, creates the cluster and starts it on a free loopback
 * port; create_database() then returns a connection string for a new database. stop() and start()
 * can alternate on the same data and port, and destruction stops a running server.
 */
#include "support/pg_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/loopback_port.h"
#include "support/run_process.h"

namespace testsupport {

namespace {

const std::string kBin = "/usr/lib/postgresql/15/bin/";
const std::string kRunuser = "/usr/sbin/runuser";
const std::string kUser = "nobody";  // the server will not run as root

// Runs a server program, as the unprivileged user when the test is root.
ProcessResult run_server_program(const std::string& program, const std::vector<std::string>& args) {
  // The 60 s exceed the 30 s given to pg_ctl, so pg_ctl can give up and report first.
  const RunLimits limits{0, std::chrono::seconds(60), {}, {}};
  if (geteuid() != 0) return run_process(kBin + program, args, limits);
  std::vector<std::string> wrapped{"-u", kUser, "--", kBin + program};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return run_process(kRunuser, wrapped, limits);
}

void check(const ProcessResult& result, const std::string& what) {
  if (result.exit_code != 0) throw std::runtime_error(what + " failed: " + result.out + result.err);
}

// Gives the whole scratch tree to the unprivileged user.
void hand_over(const std::filesystem::path& dir) {
  // Only the directory itself changes owner, so this must come before initdb, which then creates
  // its files as that user.
  if (geteuid() != 0) return;
  const passwd* user = getpwnam(kUser.c_str());
  if (!user) throw std::runtime_error("no user " + kUser + " to run the server as");
  if (chown(dir.c_str(), user->pw_uid, user->pw_gid) != 0) throw std::runtime_error("cannot chown " + dir.string());
}

}  // namespace

std::string PgServer::missing() {
  for (const char* program : {"initdb", "pg_ctl", "postgres", "createdb"}) {
    if (access((kBin + program).c_str(), X_OK) != 0)
      return "the PostgreSQL server programs are not installed (" + kBin + program + ")";
  }
  if (geteuid() == 0 && access(kRunuser.c_str(), X_OK) != 0) return "running as root without " + kRunuser;
  return {};
}

PgServer::PgServer(bool durable) : data_((dir_.path() / "data").string()), durable_(durable) {
  hand_over(dir_.path());
  check(run_server_program("initdb", {"-D", data_, "-U", "postgres", "-A", "trust", "-E", "UTF8", "--locale=C",
                                      "--no-sync", "--no-instructions"}),
        "initdb");
  // another program may take the free port before the server does
  for (int attempt = 1;; ++attempt) {
    // Each attempt takes a new port but keeps the cluster from initdb. The third failure is passed
    // on to the caller.
    port_ = free_loopback_port();
    try {
      start();
      return;
    } catch (const std::runtime_error&) {
      if (attempt == 3) throw;
    }
  }
}

PgServer::~PgServer() {
  try {
    stop();
  } catch (const std::exception&) {
    // nothing more to do at scope end
  }
}

void PgServer::start() {
  // A restart reuses port_, so connection strings handed out earlier stay valid.
  if (running_) return;
  std::string options =
      "-p " + std::to_string(port_) + " -k " + dir_.path().string() + " -c listen_addresses=127.0.0.1";
  // Without these flushes commits are faster, but a crash of the machine may lose or damage data.
  if (!durable_) options += " -c fsync=off -c synchronous_commit=off";
  check(run_server_program("pg_ctl", {"-D", data_, "-l", (dir_.path() / "server.log").string(), "-o", options, "-w",
                                      "-t", "30", "start"}),
        "pg_ctl start");
  running_ = true;
}

void PgServer::stop() {
  if (!running_) return;
  // Cleared before the command runs, so after a failed stop the destructor does not try again.
  running_ = false;
  check(run_server_program("pg_ctl", {"-D", data_, "-m", "fast", "-w", "-t", "30", "stop"}), "pg_ctl stop");
}

std::string PgServer::create_database(const std::string& name) {
  // createdb is an ordinary client over TCP and needs no change of user, even when the test runs
  // as root.
  check(run_process(kBin + "createdb", {"-h", "127.0.0.1", "-p", std::to_string(port_), "-U", "postgres", name},
                    {0, std::chrono::seconds(30), {}, {}}),
        "createdb " + name);
  return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

}  // namespace testsupport
