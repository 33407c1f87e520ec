#include "status/tool_test_status_service.h"

#include <QHostAddress>
#include <QTcpServer>

#include <future>
#include <system_error>

#include "common/console_print.h"
#include "common/numbers.h"
#include "status/peer_socket.h"
#include "status/status_request.h"

namespace status {

namespace {

using Clock = std::chrono::steady_clock;

// The accept loop's waits are cut into slices so that the service's end is seen soon.
constexpr int kSliceMs = 100;
constexpr std::size_t kMaxRequest = 1024;
// Refused addresses remembered so that each is printed once; past this many
// (a peer cycling through addresses) they are no longer printed.
constexpr std::size_t kRefusedShownMax = 1024;

// Hands each accepted connection's descriptor to the service instead of
// making a socket on the accepting thread.
class Listener : public QTcpServer {
 public:
  explicit Listener(std::function<void(qintptr)> accepted) : accepted_(std::move(accepted)) {}

 protected:
  void incomingConnection(qintptr handle) override { accepted_(handle); }

 private:
  std::function<void(qintptr)> accepted_;
};

// What the accept thread found when it tried to listen.
struct ListenResult {
  std::uint16_t port = 0;
  std::string error;
};

}  // namespace

tool_test_status_service::tool_test_status_service(const std::string& ip, const std::string& port, Options options)
    : options_(std::move(options)), allow_(AllowList::parse(options_.allow)) {
  const auto number = common::parse_whole(port);
  if (!number || *number < 0 || *number > 65535) {
    throw ServiceError("status service: port '" + port + "' is no port number");
  }
  std::promise<ListenResult> listening;
  auto result = listening.get_future();
  acceptor_ = std::thread([this, ip, port = static_cast<std::uint16_t>(*number), &listening] {
    Listener server([this](qintptr handle) { accepted(handle); });
    const QHostAddress address(QString::fromStdString(ip));
    if (address.isNull() || !server.listen(address, port)) {
      listening.set_value({0, "status service: cannot listen on " + ip + ":" + std::to_string(port) +
                                  (address.isNull() ? ": no address" : ": " + server.errorString().toStdString())});
      return;
    }
    widen_listen_queue(server.socketDescriptor());
    listening.set_value({server.serverPort(), {}});
    while (!stopping_) {
      server.waitForNewConnection(kSliceMs);
      reap_ended();
    }
  });
  const ListenResult listened = result.get();
  if (!listened.error.empty()) {
    acceptor_.join();
    throw ServiceError(listened.error);
  }
  port_ = listened.port;
  // with port 0 the system chose it: a client started beside the station reads it here
  common::try_print("status service: listening on " + ip + ":" + std::to_string(port_));
}

tool_test_status_service::~tool_test_status_service() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard<std::mutex> lock(connections_mutex_);
  for (auto& connection : connections_) connection->socket->shut_down();
  for (auto& connection : connections_) connection->thread.join();
}

void tool_test_status_service::reap_ended() {
  std::lock_guard<std::mutex> lock(connections_mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->ended) {
      (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

bool tool_test_status_service::allowed(const PeerSocket& socket) {
  if (allow_.allows(socket.peer_address())) return true;
  if (refused_shown_.size() < kRefusedShownMax && refused_shown_.insert(socket.peer_address()).second) {
    common::try_print("status service: " + socket.peer_address() + " is not in service_allow, closed its connection");
  }
  return false;
}

void tool_test_status_service::make_room() {
  Connection* quietest = nullptr;
  int served = 0;
  for (auto& connection : connections_) {
    if (connection->ended || connection->replaced) continue;
    ++served;
    if (!quietest || connection->last_request < quietest->last_request) quietest = connection.get();
  }
  if (served < options_.max_connections || !quietest) return;
  quietest->replaced = true;
  quietest->socket->shut_down();
  const auto quiet = Clock::now() - Clock::time_point(Clock::duration(quietest->last_request.load()));
  common::try_print("status service: " + std::to_string(options_.max_connections) +
                    " connections served, closed the one from " + quietest->peer + " after " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(quiet).count()) +
                    " s without a request");
}

void tool_test_status_service::accepted(std::intptr_t handle) {
  // Qt accepts until no connection waits, which under a storm of them can
  // be for ever: ended threads are joined here too, or their stacks pile up
  reap_ended();
  auto socket = std::make_unique<PeerSocket>(handle);
  if (!allowed(*socket)) return;
  auto connection = std::make_unique<Connection>();
  connection->peer = "('" + socket->peer_address() + "', " + std::to_string(socket->peer_port()) + ")";
  connection->address = socket->peer_address();
  connection->socket = std::move(socket);
  connection->last_request = Clock::now().time_since_epoch().count();
  Connection* made = connection.get();
  std::lock_guard<std::mutex> lock(connections_mutex_);
  make_room();
  ++active_;
  try {
    made->thread = std::thread([this, made] {
      serve(*made);
      made->socket->shut_down();  // the peer sees the end now; the descriptor goes when reaped
      --active_;
      made->ended = true;
    });
  } catch (const std::system_error& error) {
    // no thread to be had: this one connection goes, the service stays
    --active_;
    common::try_print("status service: closed the connection from " + made->peer + ": " + error.what());
    return;
  }
  connections_.push_back(std::move(connection));
}

void tool_test_status_service::serve(Connection& connection) {
  PeerSocket& socket = *connection.socket;
  const std::string& peer = connection.peer;
  common::try_print("got connection from " + peer);
  char buffer[kMaxRequest];
  for (;;) {
    std::size_t received = 0;
    switch (socket.receive(buffer, sizeof buffer, received, Clock::now() + options_.idle_limit)) {
      case PeerSocket::Outcome::done:
        break;
      case PeerSocket::Outcome::closed:
        // the peer closed: the empty receive is no request
        common::try_print("the req are not a json string ");
        return;
      case PeerSocket::Outcome::shut_down:
        return;
      default:
        common::try_print(peer + " connect is close");
        return;
    }
    connection.last_request = Clock::now().time_since_epoch().count();
    const std::optional<std::string> response = answer_request(std::string_view(buffer, received), connection.address);
    if (!response) return;
    const PeerSocket::Outcome sent = socket.send_all(*response, Clock::now() + options_.idle_limit);
    if (sent == PeerSocket::Outcome::shut_down) return;
    if (sent != PeerSocket::Outcome::done) {
      common::try_print(peer + " connect is close");
      return;
    }
  }
}

}  // namespace status
