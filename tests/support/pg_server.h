#pragma once

#include <string>

#include "support/temp_dir.h"

namespace testsupport {

// A PostgreSQL server of the test's own: a cluster made in a scratch
// directory, run as an unprivileged user (the server refuses root), on
// loopback at a free port, with trust for local users; stopped and removed
// at scope end.
class PgServer {
 public:
  // Empty when the server programs are installed, else why not.
  static std::string missing();

  // Makes the cluster and starts it; std::runtime_error with the server's
  // output when it cannot. `durable`: fsync as a station's server has it.
  explicit PgServer(bool durable = false);
  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  void start();
  void stop();
  int port() const { return port_; }

  // Makes a database and gives its URL as the station names it.
  std::string create_database(const std::string& name);

 private:
  TempDir dir_;
  std::string data_;
  int port_ = 0;
  bool durable_;
  bool running_ = false;
};

}  // namespace testsupport
