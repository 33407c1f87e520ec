#include "status/tool_test_status_service.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <future>

#include "common/console_print.h"
#include "common/numbers.h"
#include "status/status_request.h"

namespace status {

namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices so that the service's end is seen soon.
constexpr int kSliceMs = 100;
constexpr qint64 kMaxRequest = 1024;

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
    : options_(options) {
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

void tool_test_status_service::accepted(std::intptr_t handle) {
  if (active_ >= options_.max_connections) {
    QTcpSocket refused;
    refused.setSocketDescriptor(handle);
    common::try_print("status service: " + std::to_string(options_.max_connections) +
                      " connections served, closed the one from " + refused.peerAddress().toString().toStdString());
    refused.abort();
    return;
  }
  ++active_;
  auto connection = std::make_unique<Connection>();
  Connection* made = connection.get();
  std::lock_guard<std::mutex> lock(connections_mutex_);
  connections_.push_back(std::move(connection));
  made->thread = std::thread([this, handle, made] {
    serve(handle);
    --active_;
    made->ended = true;
  });
}

void tool_test_status_service::serve(std::intptr_t handle) {
  QTcpSocket socket;
  if (!socket.setSocketDescriptor(handle)) return;
  const std::string peer = "('" + socket.peerAddress().toString().toStdString() + "', " +
                           std::to_string(socket.peerPort()) + ")";
  common::try_print("got connection from " + peer);
  for (;;) {
    const auto deadline = Clock::now() + options_.idle_limit;
    while (socket.bytesAvailable() == 0) {
      if (stopping_) return;
      if (socket.waitForReadyRead(kSliceMs)) break;
      if (socket.state() != QAbstractSocket::ConnectedState) {
        // the peer closed: the empty receive is no request
        common::try_print("the req are not a json string ");
        return;
      }
      if (Clock::now() >= deadline) {
        common::try_print(peer + " connect is close");
        return;
      }
    }
    const QByteArray received = socket.read(kMaxRequest);
    const std::optional<std::string> response =
        answer_request(std::string_view(received.constData(), static_cast<std::size_t>(received.size())));
    if (!response) return;
    socket.write(response->data(), static_cast<qint64>(response->size()));
    while (socket.bytesToWrite() > 0) {
      if (stopping_ || socket.state() != QAbstractSocket::ConnectedState) return;
      socket.waitForBytesWritten(kSliceMs);
    }
  }
}

}  // namespace status
