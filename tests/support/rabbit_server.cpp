#include "support/rabbit_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/loopback_port.h"
#include "support/timing.h"

namespace testsupport {

namespace {

// Not /usr/sbin/rabbitmq-server: that wrapper su's to rabbitmq, cd's to
// /var/lib/rabbitmq and logs to /var/log/rabbitmq.
const std::string kServer = "/usr/lib/rabbitmq/bin/rabbitmq-server";
const std::string kSetpriv = "/usr/bin/setpriv";
const std::string kEnv = "/usr/bin/env";
const std::string kUser = "rabbitmq";
const std::vector<std::string> kEpmdCandidates{"/usr/bin/epmd", "/usr/lib/erlang/bin/epmd"};

// The AMQP 1.0 header of a SASL layer. Before the amqp1_0 plugin is up the
// node answers with its AMQP 0-9-1 header instead, so the same eight bytes
// back mean the plugin listens.
constexpr char kSaslHeader[8] = {'A', 'M', 'Q', 'P', 3, 1, 0, 0};

std::string epmd_program() {
  for (const auto& candidate : kEpmdCandidates)
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  return {};
}

bool answers_sasl_header(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = loopback_address(port);
  char answer[sizeof kSaslHeader] = {};
  std::size_t got = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, kSaslHeader, sizeof kSaslHeader, MSG_NOSIGNAL) == sizeof kSaslHeader) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got < sizeof answer && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 200) <= 0) continue;
      const ssize_t n = recv(fd, answer + got, sizeof answer - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  return got == sizeof answer && std::memcmp(answer, kSaslHeader, sizeof answer) == 0;
}

// The node runs as the package's user when the test is root: its data must
// then be its own (a root scratch directory of mode 0700 cannot be entered).
void hand_over(const std::filesystem::path& dir) {
  if (geteuid() != 0) return;
  const passwd* user = getpwnam(kUser.c_str());
  if (!user) throw std::runtime_error("no user " + kUser + " to run the node as");
  if (chown(dir.c_str(), user->pw_uid, user->pw_gid) != 0) throw std::runtime_error("cannot chown " + dir.string());
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir))
    if (lchown(item.path().c_str(), user->pw_uid, user->pw_gid) != 0)
      throw std::runtime_error("cannot chown " + item.path().string());
}

// The program and arguments that run `command` with nothing of the test's
// environment but `environment`, as the package's user when the test is root.
std::vector<std::string> clean_command(const std::vector<std::string>& environment,
                                       const std::vector<std::string>& command) {
  std::vector<std::string> args{"-i"};
  args.insert(args.end(), environment.begin(), environment.end());
  if (geteuid() == 0) {
    // the change of user clears the parent-death signal the child had: set
    // again, so a test that crashes takes the node with it
    args.insert(args.end(), {kSetpriv, "--reuid=" + kUser, "--regid=" + kUser, "--init-groups", "--pdeathsig", "TERM"});
  }
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

}  // namespace

std::string RabbitServer::missing() {
  if (access(kServer.c_str(), X_OK) != 0) return "RabbitMQ is not installed (" + kServer + ")";
  if (epmd_program().empty()) return "Erlang's epmd is not installed";
  if (geteuid() == 0 && (access(kSetpriv.c_str(), X_OK) != 0 || !getpwnam(kUser.c_str())))
    return "running as root without " + kSetpriv + " or the user " + kUser;
  return {};
}

RabbitServer::RabbitServer()
    : port_(free_loopback_port()),
      dist_port_(free_loopback_port()),
      epmd_port_(free_loopback_port()),
      ctl_port_(free_loopback_port()) {
  write_configuration();
  hand_over(dir_.path());
  start();
}

RabbitServer::~RabbitServer() {
  stop();
}

void RabbitServer::write_configuration() {
  const auto& dir = dir_.path();
  std::filesystem::create_directories(dir / "home");
  std::filesystem::create_directories(dir / "mnesia");
  std::filesystem::create_directories(dir / "log");
  dir_.write("enabled_plugins", "[rabbitmq_amqp1_0].\n");
  dir_.write("rabbitmq-env.conf", "");
  dir_.write("advanced.config", "[].\n");
  // Definitions are imported at every boot (idempotent for what exists).
  // A node that imports definitions at its first boot makes no default user,
  // so guest comes in them; its password is hashed by the node on import.
  // guest may log in from loopback only, which is where the tests are.
  // Seen with 3.10's amqp1_0 plugin: a message no binding routes is
  // accepted and dropped (hence the `#` binding), and a message for a queue
  // full with x-overflow reject-publish is never settled at all, so the
  // rejected outcome cannot be had from this node.
  dir_.write("definitions.json", R"({
  "users": [{"name": "guest", "password": "guest", "tags": ["administrator"]}],
  "vhosts": [{"name": "/"}],
  "permissions": [{"user": "guest", "vhost": "/", "configure": ".*", "write": ".*", "read": ".*"}],
  "queues": [{"name": "cfx", "vhost": "/", "durable": true, "auto_delete": false, "arguments": {}}],
  "bindings": [{"source": "amq.topic", "vhost": "/", "destination": "cfx", "destination_type": "queue",
                "routing_key": "#", "arguments": {}}]
}
)");
  dir_.write("rabbitmq.conf", "listeners.tcp.default = 127.0.0.1:" + std::to_string(port_) +
                                  "\n"
                                  "load_definitions = " +
                                  (dir / "definitions.json").string() +
                                  "\n"
                                  "log.file.level = info\n"
                                  "log.console = false\n"
                                  // a scratch disk may be nearly full: the node must not block publishers
                                  "disk_free_limit.absolute = 1MB\n");
}

void RabbitServer::start() {
  if (node_) return;
  const auto& dir = dir_.path();
  const std::string epmd = "ERL_EPMD_PORT=" + std::to_string(epmd_port_);
  // An epmd of our own in the foreground: one the node starts daemonises,
  // outlives it and has no PID of ours.
  epmd_ = std::make_unique<modsimrig::ChildProcess>(
      kEnv, clean_command({epmd}, {epmd_program(), "-port", std::to_string(epmd_port_), "-address", "127.0.0.1"}),
      modsimrig::ChildOptions{(dir / "log" / "epmd.out").string(), {}});
  // Everything else comes from env -i: the node reads /etc/rabbitmq for any
  // file not named here, and the CLI's distribution ports are fixed
  // (35672-35682) unless named.
  const std::vector<std::string> environment{
      "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
      "LANG=C.UTF-8",
      "HOME=" + (dir / "home").string(),
      "RABBITMQ_NODENAME=kav" + std::to_string(port_) + "@localhost",
      "RABBITMQ_NODE_IP_ADDRESS=127.0.0.1",
      "RABBITMQ_NODE_PORT=" + std::to_string(port_),
      "RABBITMQ_DIST_PORT=" + std::to_string(dist_port_),
      epmd,
      "ERL_EPMD_ADDRESS=127.0.0.1",
      "RABBITMQ_MNESIA_BASE=" + (dir / "mnesia").string(),
      "RABBITMQ_LOG_BASE=" + (dir / "log").string(),
      "RABBITMQ_PID_FILE=" + (dir / "rabbit.pid").string(),
      "RABBITMQ_ENABLED_PLUGINS_FILE=" + (dir / "enabled_plugins").string(),
      "RABBITMQ_CONFIG_FILE=" + (dir / "rabbitmq.conf").string(),
      "RABBITMQ_CONF_ENV_FILE=" + (dir / "rabbitmq-env.conf").string(),
      "RABBITMQ_ADVANCED_CONFIG_FILE=" + (dir / "advanced.config").string(),
      // the distribution port binds every interface unless told
      "RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS=-start_epmd false -kernel inet_dist_use_interface {127,0,0,1}",
      "RABBITMQ_CTL_DIST_PORT_MIN=" + std::to_string(ctl_port_),
      "RABBITMQ_CTL_DIST_PORT_MAX=" + std::to_string(ctl_port_),
  };
  const std::string output = (dir / "log" / "node.out").string();
  node_ = std::make_unique<modsimrig::ChildProcess>(kEnv, clean_command(environment, {kServer}),
                                                    modsimrig::ChildOptions{output, {}});
  // 10-15 s from a cold start and on a restart, longer under sanitizers
  const auto deadline = std::chrono::steady_clock::now() + within(std::chrono::seconds(60));
  while (!answers_sasl_header(port_)) {
    if (!node_->running() || std::chrono::steady_clock::now() > deadline) {
      const bool ran = node_->running();
      stop();
      throw std::runtime_error(std::string("RabbitMQ ") + (ran ? "did not come up in time" : "ended") + ": " +
                               modsimrig::output_tail(output));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void RabbitServer::stop() {
  // SIGTERM makes the wrapper stop the node gracefully (4-5 s), which syncs
  // the durable queue
  if (node_) node_->stop(within(std::chrono::seconds(30)));
  node_.reset();
  if (epmd_) epmd_->stop();
  epmd_.reset();
}

}  // namespace testsupport
