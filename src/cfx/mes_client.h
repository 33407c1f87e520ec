#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cfx/broker_url.h"
#include "cfx/unit_validation.h"

namespace cfx {

// Asks the line's MES whether a module may be tested: a ValidateUnitsRequest
// on a connection of its own, the answer on the station's reply queue,
// matched by the envelope's RequestID. Nothing goes through the outbox: a
// check-in that cannot go out in time is no answer, not a message for later.
// Thread-safe.
class MesClient {
 public:
  struct Options {
    BrokerUrl broker;
    std::string password;  // empty: none
    std::string address;   // the MES's request address, as written
    std::string handle;    // the station's CFX handle: Source, and its reply queue's name
    std::chrono::milliseconds timeout{5'000};
    std::chrono::milliseconds first_retry{500};
    std::chrono::milliseconds max_retry{30'000};
    // past this without both links open, the connection starts again
    std::chrono::milliseconds attach_timeout{10'000};
  };

  // Connects at once and keeps the connection, reconnecting after a loss.
  explicit MesClient(Options options);
  ~MesClient();
  MesClient(const MesClient&) = delete;
  MesClient& operator=(const MesClient&) = delete;

  // "/queue/<handle>.replies": the AMQP reply-to of every request.
  const std::string& reply_address() const;
  // The MES's answer for `unit` in `slot`, or no_answer once the timeout
  // has passed (the broker unreachable included). An answer that comes
  // later is dropped with a console line.
  MesAnswer validate(const std::string& unit, int slot);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cfx
