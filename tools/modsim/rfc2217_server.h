#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "serial/pipe_wire.h"

class QThread;

namespace modsim {

// Serves the device end of one PipeWire as an RFC 2217 port on one TCP port,
// for one client at a time: a second client is refused at once (and logged),
// a client that goes away frees the port for the next. Rate, DTR/RTS and
// purges reach the device as the host's own changes; every command is
// answered with the value in force (8N1 only). Runs its own thread.
class Rfc2217Server {
 public:
  using Log = std::function<void(const std::string&)>;

  // Where a real terminal server a network away differs from this prompt
  // one; for tests of the client.
  struct Quirks {
    enum class FlowAnswer { no_flow, none, software, hardware };
    serial::Millis answer_delay{0};                // every answer sent this much later
    FlowAnswer flow_answer = FlowAnswer::no_flow;  // to SET-CONTROL "no flow control"
  };

  // Port 0 picks a free port. The log defaults to standard error.
  Rfc2217Server(std::shared_ptr<serial::PipeWire> wire, std::string address = "127.0.0.1", std::uint16_t port = 0,
                Log log = {});
  ~Rfc2217Server();
  Rfc2217Server(const Rfc2217Server&) = delete;
  Rfc2217Server& operator=(const Rfc2217Server&) = delete;

  // Takes effect at the next start().
  void set_quirks(const Quirks& quirks) { quirks_ = quirks; }
  // Listens; throws SerialError when the address cannot be bound.
  void start();
  void stop();
  std::uint16_t port() const { return port_; }
  // Drops the client's connection now (from any thread); the next client is
  // served as usual.
  void drop_client();
  // "rfc2217://<address>:<port>"
  std::string url() const;

 private:
  std::shared_ptr<serial::PipeWire> wire_;
  std::string address_;
  std::uint16_t port_;
  Log log_;
  Quirks quirks_;
  std::unique_ptr<QThread> thread_;
};

}  // namespace modsim
