#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cfx/broker_url.h"

namespace cfx {

class Outbox;

// Sends the outbox's messages to an AMQP 1.0 broker from a thread of its
// own, in order, each removed when the broker accepts it; reconnects with
// back-off after every loss, so a slow or absent broker never holds up the
// station.
class AmqpSender {
 public:
  struct Options {
    BrokerUrl broker;
    std::string password;  // empty: none
    std::string address;   // the AMQP target, as written
    std::chrono::milliseconds first_retry{500};
    std::chrono::milliseconds max_retry{30'000};
    std::size_t window = 256;  // messages sent, not yet settled
    // A broker may leave the attach to an address it refuses unanswered
    // (RabbitMQ does for a missing exchange): past this, it is an outage.
    std::chrono::milliseconds attach_timeout{10'000};
  };
  // The broker became reachable (true) or unreachable (false, with why);
  // called on the sender's thread, once per change.
  using LinkListener = std::function<void(bool up, const std::string& why)>;

  AmqpSender(Options options, Outbox& outbox, LinkListener listener = {});
  ~AmqpSender();
  AmqpSender(const AmqpSender&) = delete;
  AmqpSender& operator=(const AmqpSender&) = delete;

  // A message was put (any thread).
  void wake();
  // Waits until the outbox is empty and nothing is in flight; false when
  // `timeout` passed first.
  bool wait_idle(std::chrono::milliseconds timeout);
  // Ends the thread: at once when the broker is away, else after what is in
  // flight is settled or `bound` passed. What is unsent stays in the outbox.
  void stop(std::chrono::milliseconds bound = std::chrono::seconds(2));
  // Messages the broker has accepted so far.
  std::uint64_t accepted_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cfx
