#pragma once

#include <QObject>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "modsim/rfc2217_server.h"
#include "serial/pipe_wire.h"
#include "serial/telnet_codec.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace modsim {

class Rfc2217Session;

// Lets the wire's notification reach a session that may be going away.
// Internal to the RFC 2217 server.
struct NotifyTarget {
  std::mutex mutex;  // guards session
  Rfc2217Session* session = nullptr;
  std::atomic<bool> scheduled{false};
};

// The server's life inside its thread: the listening socket and the one client.
class Rfc2217Session : public QObject {
  Q_OBJECT

 public:
  Rfc2217Session(std::shared_ptr<serial::PipeWire> wire, Rfc2217Server::Log log, Rfc2217Server::Quirks quirks);
  ~Rfc2217Session() override;

  // Bytes for the client that its socket may hold unsent; more waits on the
  // wire until the client reads.
  static constexpr std::int64_t kClientBacklog = 64 * 1024;

  // `address` is an address or a host name, which must resolve.
  bool listen(const std::string& address, std::uint16_t port, std::string& error);
  std::uint16_t bound_port() const;
  // Passes the bytes that reached the host end on to the client.
  Q_INVOKABLE void pump_device();
  // Ends the client's connection, as a cable pulled out would.
  Q_INVOKABLE void drop_client();

 private:
  void accept_pending();
  // A client that has just hung up may not have been noticed yet when the
  // next one connects in the same turn of the event loop.
  void notice_client_end();
  void client_data();
  void on_command(std::uint8_t verb, std::uint8_t option);
  void on_subnegotiation(std::string_view payload);
  // SET-CONTROL: the DTR and RTS lines, their queries, break and flow control.
  void on_set_control(std::uint8_t value);
  // The answer to "no flow control" as the quirks have it (or none).
  void answer_flow_control();
  void answer(std::uint8_t code, const std::string& value);
  void send(const std::string& bytes);

  std::shared_ptr<serial::PipeWire> wire_;
  Rfc2217Server::Log log_;
  Rfc2217Server::Quirks quirks_;
  QTcpServer* server_;
  QTcpSocket* client_ = nullptr;
  QTimer* pace_timer_;
  serial::telnet::Decoder decoder_;
  std::set<std::pair<std::uint8_t, std::uint8_t>> agreed_;  // (verb answered, option)
  std::shared_ptr<NotifyTarget> notify_;
};

}  // namespace modsim
