/*
 * Fans each published event out to a limited number of clients, each with a bounded queue of its
 * own. A reader drains its queue with take, which waits on that client's lock alone and so does
 * not hold up publish. Where both locks are held, the hub's is taken first.
 */
#include "line/event_hub.h"

#include <algorithm>

namespace line {

std::optional<std::vector<std::string>> EventClient::take(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // A time-out with nothing queued gives an empty vector, which keeps it distinct from the nullopt
  // of an ended client.
  changed_.wait_for(lock, wait, [this] { return ended_ || !queue_.empty(); });
  if (ended_) return std::nullopt;
  std::vector<std::string> events(queue_.begin(), queue_.end());
  queue_.clear();
  return events;
}

bool EventClient::dropped() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void EventClient::offer(const std::string& event, std::size_t limit) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    // With a limit of 2, a third waiting event ends the client and discards the two queued, so a
    // slow reader loses its stream instead of getting one with gaps.
    if (queue_.size() >= limit) {
      ended_ = true;
      queue_.clear();
    } else {
      queue_.push_back(event);
    }
  }
  changed_.notify_all();
}

void EventClient::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    queue_.clear();
  }
  changed_.notify_all();
}

EventHub::EventHub(std::size_t max_clients, std::size_t queue_limit)
    : max_clients_(max_clients), queue_limit_(queue_limit) {}

EventHub::~EventHub() {
  close();
}

std::shared_ptr<EventClient> EventHub::join() {
  std::lock_guard lock(mutex_);
  if (closed_ || clients_.size() >= max_clients_) return nullptr;
  clients_.push_back(std::make_shared<EventClient>());
  return clients_.back();
}

void EventHub::leave(const std::shared_ptr<EventClient>& client) {
  if (!client) return;
  // Wakes a reader still blocked in take; a client that publish has already removed simply matches
  // nothing below.
  client->end();
  std::lock_guard lock(mutex_);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void EventHub::publish(const std::string& event) {
  std::lock_guard lock(mutex_);
  for (const auto& client : clients_) client->offer(event, queue_limit_);
  // a dropped client's place is free at once, whether or not its stream has noticed yet
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->dropped(); }),
                 clients_.end());
}

void EventHub::close() {
  std::lock_guard lock(mutex_);
  // Never cleared again, so a later join gets nullptr, just as when the hub is full.
  closed_ = true;
  for (const auto& client : clients_) client->end();
  clients_.clear();
}

std::size_t EventHub::clients() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

}  // namespace line
