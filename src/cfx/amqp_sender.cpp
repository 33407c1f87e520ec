#include "cfx/amqp_sender.h"

#include <proton/connection.hpp>
#include <proton/container.hpp>
#include <proton/error_condition.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/sender.hpp>
#include <proton/tracker.hpp>
#include <proton/transport.hpp>
#include <proton/work_queue.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "cfx/amqp_connect_p.h"
#include "cfx/amqp_message_p.h"
#include "cfx/outbox.h"
#include "cfx/retry_clock_p.h"
#include "common/console_print.h"

namespace cfx {

namespace {

// A delivery's tag: the entry's sequence, big-endian, then how often it
// went, so a resend on the same link has a tag of its own.
proton::binary delivery_tag(std::uint64_t sequence, std::uint64_t sent) {
  proton::binary tag(16, 0);
  for (int i = 0; i < 8; ++i) {
    tag[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
    tag[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(sent >> (56 - 8 * i));
  }
  return tag;
}

std::uint64_t sequence_of(const proton::tracker& tracker) {
  const proton::binary tag = tracker.tag();
  std::uint64_t sequence = 0;
  for (std::size_t i = 0; i < 8 && i < tag.size(); ++i) sequence = (sequence << 8) | tag[i];
  return sequence;
}

std::string why_of(const proton::error_condition& error, const std::string& otherwise) {
  if (error.name() == "amqp:unauthorized-access") return "the broker refused the login (" + error.what() + ")";
  return error.empty() ? otherwise : error.what();
}

}  // namespace

// The container's handler; every member below is touched on the container's
// thread only, except where it says otherwise.
struct AmqpSender::Impl : proton::messaging_handler {
  enum class Link { unknown, up, down };

  Impl(Options o, Outbox& box, LinkListener l)
      : options(std::move(o)), outbox(box), listener(std::move(l)), retry(options.first_retry) {}

  // --- any thread
  Options options;
  Outbox& outbox;
  LinkListener listener;
  proton::container container{*this};
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<bool> wake_pending{false};
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::size_t> in_flight_count{0};
  std::mutex idle_mutex;  // guards no data: orders wait_idle's checks with the notifications of settled
  std::condition_variable settled;
  // the open connection's queue of work: a wake through it is taken at once,
  // where a container timer set from another thread may wait for the next
  // event of the connection
  std::mutex queue_mutex;  // guards queue
  proton::work_queue* queue = nullptr;
  std::promise<void> ended;
  RetryClock retry_clock{[this] { container.schedule(proton::duration(0), proton::work([this] { connect(); })); }};
  RetryClock attach_clock{
      [this] { container.schedule(proton::duration(0), proton::work([this] { attach_overdue(); })); }};

  // --- the container's thread
  proton::connection connection;
  proton::sender sender;
  bool link_open = false;
  Link link = Link::unknown;
  std::string last_why;
  std::chrono::milliseconds retry;
  std::uint64_t cursor = 0;           // the highest sequence sent on this link
  std::set<std::uint64_t> in_flight;  // sent, not settled
  std::set<std::uint64_t> resend;     // released by the broker: to go again before what is new
  std::uint64_t sends = 0;
  bool draining = false;
  std::chrono::steady_clock::time_point attach_deadline;

  void on_container_start(proton::container&) override { connect(); }

  void connect() {
    if (stopping) return;
    const proton::connection_options connection_options = broker_connection_options(options.broker, options.password);
    const std::string url = broker_address(options.broker);
    attach_deadline = std::chrono::steady_clock::now() + options.attach_timeout;
    attach_clock.arm(options.attach_timeout);
    try {
      connection = container.connect(url, connection_options);
    } catch (const std::exception& e) {
      lost(e.what());
    }
  }

  void on_connection_open(proton::connection& opened) override {
    {
      std::lock_guard lock(queue_mutex);
      queue = &opened.work_queue();
    }
    sender = opened.open_sender(options.address);
  }

  void forget_queue() {
    std::lock_guard lock(queue_mutex);
    queue = nullptr;
  }

  // The clock fires for the latest connection only: an earlier one's firing
  // finds the deadline moved on.
  void attach_overdue() {
    if (link_open || !connection || stopping || std::chrono::steady_clock::now() < attach_deadline) return;
    last_why = "the broker did not open a link to " + options.address + " within " +
               std::to_string(options.attach_timeout.count()) + " ms";
    connection.close();
  }

  void on_sender_open(proton::sender&) override {
    attach_clock.disarm();
    link_open = true;
    retry = options.first_retry;
    if (link == Link::down) common::try_print("CFX broker reachable again: " + options.broker.text);
    if (link != Link::up && listener) listener(true, {});
    link = Link::up;
    pump();
  }

  void on_sendable(proton::sender&) override { pump(); }

  // Sends what waits, in sequence order, while the window and the credit allow.
  void pump() {
    wake_pending = false;
    if (!link_open || draining || stopping) return;
    while (in_flight.size() < options.window && sender.credit() > 0) {
      std::vector<OutboxEntry> entries;
      if (!resend.empty()) {
        const std::uint64_t sequence = *resend.begin();
        resend.erase(resend.begin());
        entries = outbox.next(sequence - 1, 1);
        if (entries.empty() || entries.front().sequence != sequence) continue;
      } else {
        const std::size_t room =
            std::min<std::size_t>(options.window - in_flight.size(), static_cast<std::size_t>(sender.credit()));
        entries = outbox.next(cursor, room);
        if (entries.empty()) return;
      }
      for (const auto& entry : entries) send(entry);
    }
  }

  void send(const OutboxEntry& entry) {
    cursor = std::max(cursor, entry.sequence);
    proton::message message;
    try {
      message = amqp_message(entry);
    } catch (const std::invalid_argument& e) {
      outbox.reject(entry.sequence, e.what());
      return;
    }
    sender.send(message, delivery_tag(entry.sequence, ++sends));
    in_flight.insert(entry.sequence);
    in_flight_count = in_flight.size();
  }

  void settle(std::uint64_t sequence) {
    in_flight.erase(sequence);
    in_flight_count = in_flight.size();
    { std::lock_guard lock(idle_mutex); }
    settled.notify_all();
    if (draining && in_flight.empty()) finish();
  }

  void on_tracker_accept(proton::tracker& tracker) override {
    const std::uint64_t sequence = sequence_of(tracker);
    if (!in_flight.count(sequence)) return;
    outbox.remove(sequence);
    ++accepted;
    settle(sequence);
    pump();
  }

  void on_tracker_reject(proton::tracker& tracker) override {
    const std::uint64_t sequence = sequence_of(tracker);
    if (!in_flight.count(sequence)) return;
    outbox.reject(sequence, "was rejected by the broker " + options.broker.text);
    settle(sequence);
    pump();
  }

  // released or modified: the broker did not take it this time
  void on_tracker_release(proton::tracker& tracker) override {
    const std::uint64_t sequence = sequence_of(tracker);
    if (!in_flight.count(sequence)) return;
    resend.insert(sequence);
    settle(sequence);
    pump();
  }

  void on_transport_error(proton::transport& transport) override {
    last_why = why_of(transport.error(), "the connection failed");
  }
  void on_connection_error(proton::connection& failed) override {
    last_why = why_of(failed.error(), "the broker closed the connection");
  }
  void on_session_error(proton::session&) override {}
  void on_sender_error(proton::sender& refused) override {
    last_why = why_of(refused.error(), "the broker refused the address " + options.address);
  }
  void on_sender_close(proton::sender&) override {
    // a link the broker ends (a refused address, a deleted queue) is an outage too
    if (!stopping && connection) connection.close();
  }
  void on_connection_close(proton::connection&) override {}
  void on_error(const proton::error_condition& error) override { last_why = why_of(error, last_why); }

  void on_transport_close(proton::transport&) override {
    if (stopping) return;
    lost(last_why.empty() ? "the connection closed" : last_why);
  }

  void lost(const std::string& why) {
    forget_queue();
    link_open = false;
    connection = proton::connection();
    sender = proton::sender();
    last_why.clear();
    // whatever was not accepted is still in the outbox and goes again, in order
    in_flight.clear();
    resend.clear();
    cursor = 0;
    in_flight_count = 0;
    { std::lock_guard lock(idle_mutex); }
    settled.notify_all();
    if (link != Link::down) {
      common::try_print("CFX broker unreachable: " + why + "; the messages wait in " + outbox.dir().string());
      if (listener) listener(false, why);
    }
    link = Link::down;
    retry_clock.arm(retry);
    retry = std::min(retry * 2, options.max_retry);
  }

  void wake() {
    if (stopping || wake_pending.exchange(true)) return;
    {
      std::lock_guard lock(queue_mutex);
      if (queue && queue->add(proton::work([this] { pump(); }))) return;
    }
    // no link: the next connect sends what waits
    wake_pending = false;
  }

  void drain() {
    if (!link_open || in_flight.empty()) {
      finish();
      return;
    }
    draining = true;
  }

  void finish() {
    stopping = true;
    forget_queue();
    if (connection) connection.close();
    container.stop();
  }

  void run() {
    try {
      container.run();
    } catch (const std::exception& e) {
      common::try_print(std::string("CFX sender ended: ") + e.what());
    }
    ended.set_value();
  }
};

AmqpSender::AmqpSender(Options options, Outbox& outbox, LinkListener listener)
    : impl_(std::make_unique<Impl>(std::move(options), outbox, std::move(listener))) {
  impl_->container.auto_stop(false);
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

AmqpSender::~AmqpSender() {
  stop();
}

void AmqpSender::wake() {
  impl_->wake();
}

bool AmqpSender::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->idle_mutex);
  return impl_->settled.wait_for(lock, timeout,
                                 [this] { return impl_->outbox.size() == 0 && impl_->in_flight_count == 0; });
}

void AmqpSender::stop(std::chrono::milliseconds bound) {
  if (!impl_->thread.joinable()) return;
  impl_->retry_clock.end();
  impl_->attach_clock.end();
  Impl* impl = impl_.get();
  if (!impl->stopping) impl->container.schedule(proton::duration(0), proton::work([impl] { impl->drain(); }));
  // what is still unsettled at the bound stays in the outbox
  if (impl->ended.get_future().wait_for(bound) != std::future_status::ready) {
    impl->stopping = true;
    impl->container.stop();
  }
  impl->thread.join();
}

std::uint64_t AmqpSender::accepted_count() const {
  return impl_->accepted;
}

}  // namespace cfx
