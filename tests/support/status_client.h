#pragma once

#include <QTcpSocket>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace statustest {

// A client of the status service on loopback, blocking, as a line
// controller talks to it: one request, one response.
class StatusClient {
 public:
  explicit StatusClient(std::uint16_t port) {
    socket_.connectToHost("127.0.0.1", port);
    connected_ = socket_.waitForConnected(5000);
  }

  bool connected() const { return connected_; }

  // Sends the bytes as they are; the response, or nothing when the service
  // ended the connection (or sent nothing) within `wait`.
  std::optional<std::string> ask(const std::string& request,
                                 std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    socket_.write(request.data(), static_cast<qint64>(request.size()));
    socket_.waitForBytesWritten(5000);
    return response(wait);
  }

  std::optional<std::string> response(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    if (socket_.bytesAvailable() == 0 && !socket_.waitForReadyRead(static_cast<int>(wait.count()))) {
      return std::nullopt;
    }
    // a response is one small object: what one wait brings is all of it
    return socket_.readAll().toStdString();
  }

  // Whether the service closed the connection within `wait`.
  bool closed_by_service(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    if (socket_.state() != QAbstractSocket::ConnectedState) return true;
    socket_.waitForReadyRead(static_cast<int>(wait.count()));
    return socket_.state() != QAbstractSocket::ConnectedState;
  }

 private:
  QTcpSocket socket_;
  bool connected_ = false;
};

}  // namespace statustest
