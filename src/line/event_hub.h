#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace line {

class EventHub;

// One event stream's side of the hub: the events not yet sent to it, at most
// the hub's queue limit; past that the client is dropped, so a client that
// never reads costs the server a bounded queue and then nothing.
class EventClient {
 public:
  // Waits up to `wait` for events and takes them (none on time-out);
  // nothing when the client was dropped or the hub closed.
  std::optional<std::vector<std::string>> take(std::chrono::milliseconds wait);
  bool dropped() const;

 private:
  friend class EventHub;
  void offer(const std::string& event, std::size_t limit);
  void end();

  mutable std::mutex mutex_;  // guards queue_ and ended_
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool ended_ = false;
};

// The fan-out of the line's changes to the open event streams, with a cap on
// the number of streams.
class EventHub {
 public:
  EventHub(std::size_t max_clients, std::size_t queue_limit);
  ~EventHub();

  // A new stream's client; null when the cap is reached.
  std::shared_ptr<EventClient> join();
  // Ends a client's stream and frees its place.
  void leave(const std::shared_ptr<EventClient>& client);
  // Queues an event to every client; drops those whose queue is full.
  void publish(const std::string& event);
  // Ends every stream; joins are refused from then on.
  void close();
  std::size_t clients() const;

 private:
  const std::size_t max_clients_;
  const std::size_t queue_limit_;
  mutable std::mutex mutex_;  // guards clients_ and closed_
  std::vector<std::shared_ptr<EventClient>> clients_;
  bool closed_ = false;
};

}  // namespace line
