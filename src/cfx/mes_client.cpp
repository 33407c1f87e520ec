#include "cfx/mes_client.h"

#include <proton/binary.hpp>
#include <proton/connection.hpp>
#include <proton/container.hpp>
#include <proton/delivery.hpp>
#include <proton/error_condition.hpp>
#include <proton/message.hpp>
#include <proton/message_id.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/receiver.hpp>
#include <proton/sender.hpp>
#include <proton/transport.hpp>
#include <proton/value.hpp>
#include <proton/work_queue.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "cfx/amqp_connect_p.h"
#include "cfx/amqp_message_p.h"
#include "cfx/envelope.h"
#include "cfx/retry_clock_p.h"
#include "common/console_print.h"
#include "results/test_record.h"

namespace cfx {

namespace {

std::string body_text(const proton::message& message) {
  const proton::value& body = message.body();
  if (body.type() == proton::BINARY) {
    const auto bytes = proton::get<proton::binary>(body);
    return std::string(bytes.begin(), bytes.end());
  }
  if (body.type() == proton::STRING) return proton::get<std::string>(body);
  return {};
}

void drop(const std::string& why) {
  common::try_print("MES answer dropped: " + why);
}

}  // namespace

// The container's handler. Members under "container's thread" are touched
// there only.
struct MesClient::Impl : proton::messaging_handler {
  // A request on its way out.
  struct Outgoing {
    std::string request_id;
    proton::message message;
    std::chrono::steady_clock::time_point deadline;
  };
  // A check-in that waits for its answer.
  struct Waiting {
    std::string unit;
    std::optional<MesAnswer> answer;
  };

  explicit Impl(Options o)
      : options(std::move(o)), reply_address("/queue/" + options.handle + ".replies"), retry(options.first_retry) {}

  // --- any thread
  const Options options;
  const std::string reply_address;
  proton::container container{*this};
  std::thread thread;
  std::mutex mutex;  // guards the members up to the container's thread's
  std::condition_variable answered;
  std::map<std::string, Waiting> waiting;  // by RequestID
  std::deque<Outgoing> outgoing;
  proton::work_queue* queue = nullptr;  // the open connection's
  std::string unreachable;              // why the broker is away; empty while it is not known to be
  bool stopping = false;
  // set when the container's run ends; a container stopped from outside
  // while a connection is still being freed leaves its memory behind
  std::promise<void> ran;
  RetryClock retry_clock{[this] { container.schedule(proton::duration(0), proton::work([this] { connect(); })); }};
  RetryClock attach_clock{[this] { post([this] { attach_overdue(); }); }};

  // --- the container's thread
  proton::connection connection;
  proton::sender sender;
  proton::receiver receiver;
  bool sender_open = false;
  bool receiver_open = false;
  std::string last_why;
  std::chrono::milliseconds retry;

  // Runs `work` on the container's thread: through the open connection's
  // queue, which takes it at once, where a container timer set from another
  // thread may wait for the connection's next event.
  void post(std::function<void()> work) {
    std::lock_guard lock(mutex);
    if (!queue || !queue->add(proton::work(work))) container.schedule(proton::duration(0), proton::work(work));
  }

  void on_container_start(proton::container&) override { connect(); }

  void connect() {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
    }
    attach_clock.arm(options.attach_timeout);
    try {
      connection = container.connect(broker_address(options.broker),
                                     broker_connection_options(options.broker, options.password));
    } catch (const std::exception& e) {
      lost(e.what());
    }
  }

  void on_connection_open(proton::connection& opened) override {
    {
      std::lock_guard lock(mutex);
      queue = &opened.work_queue();
    }
    // /queue/NAME declares the reply queue on RabbitMQ, non-durable as the
    // terminus asks: replies are worth nothing after a restart
    receiver = opened.open_receiver(reply_address);
    sender = opened.open_sender(options.address);
  }

  void on_receiver_open(proton::receiver&) override {
    receiver_open = true;
    links_up();
  }
  void on_sender_open(proton::sender&) override {
    sender_open = true;
    links_up();
  }

  void links_up() {
    if (!sender_open || !receiver_open) return;
    attach_clock.disarm();
    retry = options.first_retry;
    bool was_away = false;
    {
      std::lock_guard lock(mutex);
      was_away = !unreachable.empty();
      unreachable.clear();
    }
    if (was_away) common::try_print("MES check-in: broker reachable again: " + options.broker.text);
    pump();
  }

  void attach_overdue() {
    if ((sender_open && receiver_open) || !connection) return;
    last_why = "the broker did not open the links to " + options.address + " and " + reply_address;
    connection.close();
  }

  void on_sendable(proton::sender&) override { pump(); }

  // Sends the requests that still have time, while the link has credit; a
  // request is sent only once the reply queue is there to take its answer.
  void pump() {
    if (!sender_open || !receiver_open) return;
    const auto now = std::chrono::steady_clock::now();
    while (sender.credit() > 0) {
      Outgoing next;
      {
        std::lock_guard lock(mutex);
        if (outgoing.empty()) return;
        next = std::move(outgoing.front());
        outgoing.pop_front();
      }
      if (next.deadline > now) sender.send(next.message);
    }
  }

  void on_message(proton::delivery&, proton::message& message) override {
    AnswerEnvelope envelope;
    try {
      envelope = read_answer_envelope(body_text(message));
    } catch (const std::invalid_argument& error) {
      drop(error.what());
      return;
    }
    const std::string& request_id = envelope.request_id;
    std::lock_guard lock(mutex);
    const auto at = waiting.find(request_id);
    if (at == waiting.end()) {
      drop("no check-in waits for RequestID " + request_id + " (unknown, or its time is up)");
      return;
    }
    if (envelope.name != kValidateUnitsResponse) {
      drop(envelope.name + " to RequestID " + request_id + " is no " + kValidateUnitsResponse);
      return;
    }
    try {
      at->second.answer = read_validate_units_response(envelope.body, at->second.unit);
    } catch (const std::invalid_argument& error) {
      drop("RequestID " + request_id + ": " + error.what());
      return;
    }
    answered.notify_all();
  }

  void on_transport_error(proton::transport& transport) override {
    last_why = transport.error().empty() ? "the connection failed" : transport.error().what();
  }
  void on_connection_error(proton::connection& failed) override {
    last_why = failed.error().empty() ? "the broker closed the connection" : failed.error().what();
  }
  void on_sender_error(proton::sender& refused) override {
    last_why = "the broker refused the address " + options.address + ": " + refused.error().what();
  }
  void on_receiver_error(proton::receiver& refused) override {
    last_why = "the broker refused the reply address " + reply_address + ": " + refused.error().what();
  }
  void on_session_error(proton::session&) override {}
  void on_error(const proton::error_condition& error) override {
    if (last_why.empty()) last_why = error.what();
  }
  // a link the broker ends (a refused address, a deleted queue): start again
  void on_sender_close(proton::sender&) override { close_unless_stopping(); }
  void on_receiver_close(proton::receiver&) override { close_unless_stopping(); }

  void close_unless_stopping() {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
    }
    if (connection) connection.close();
  }

  void on_transport_close(proton::transport&) override { lost(last_why.empty() ? "the connection closed" : last_why); }

  void lost(const std::string& why) {
    bool told = false;
    {
      std::lock_guard lock(mutex);
      queue = nullptr;
      if (stopping) return;
      told = !unreachable.empty();
      unreachable = why;
    }
    connection = proton::connection();
    sender = proton::sender();
    receiver = proton::receiver();
    sender_open = receiver_open = false;
    last_why.clear();
    if (!told) common::try_print("MES check-in: broker unreachable: " + why);
    retry_clock.arm(retry);
    retry = std::min(retry * 2, options.max_retry);
  }

  void run() {
    try {
      container.run();
    } catch (const std::exception& e) {
      common::try_print(std::string("MES check-in ended: ") + e.what());
    }
    ran.set_value();
  }
};

MesClient::MesClient(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->container.auto_stop(false);
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

MesClient::~MesClient() {
  Impl& impl = *impl_;
  impl.retry_clock.end();
  impl.attach_clock.end();
  bool closing = false;
  {
    std::lock_guard lock(impl.mutex);
    impl.stopping = true;
    // with nothing left open the container ends its run by itself, once it
    // has freed the connection
    closing = impl.queue && impl.queue->add(proton::work([&impl] {
      impl.container.auto_stop(true);
      if (impl.connection) impl.connection.close();
    }));
  }
  // a bounded wait for the broker's answer to the close: a broker gone
  // silent costs the connection's memory rather than the station's shutdown
  std::future<void> ran = impl.ran.get_future();
  if (!closing || ran.wait_for(std::chrono::seconds(2)) != std::future_status::ready) impl.container.stop();
  impl.thread.join();
}

const std::string& MesClient::reply_address() const {
  return impl_->reply_address;
}

MesAnswer MesClient::validate(const std::string& unit, int slot) {
  Impl& impl = *impl_;
  const std::string request_id = results::new_record_id();
  const nlohmann::ordered_json whole =
      request_envelope(validate_units_request(unit, slot), impl.options.handle, results::new_record_id(), request_id,
                       cfx_time(std::chrono::system_clock::now()));
  const std::string body = whole.dump();
  proton::message message = amqp_message({0, MessageKind::test, subject_of(whole), body});
  // a check-in lives as long as its wait: kept by nobody, gone when late
  message.durable(false);
  message.ttl(proton::duration(impl.options.timeout.count()));
  message.reply_to(impl.reply_address);
  message.id(proton::message_id(request_id));

  const auto deadline = std::chrono::steady_clock::now() + impl.options.timeout;
  std::unique_lock lock(impl.mutex);
  impl.waiting[request_id] = Impl::Waiting{unit, std::nullopt};
  impl.outgoing.push_back({request_id, std::move(message), deadline});
  // without a connection the next one's opening sends it, while there is time
  if (impl.queue) impl.queue->add(proton::work([&impl] { impl.pump(); }));
  impl.answered.wait_until(lock, deadline, [&] { return impl.waiting[request_id].answer.has_value(); });
  std::optional<MesAnswer> answer = std::move(impl.waiting[request_id].answer);
  impl.waiting.erase(request_id);
  impl.outgoing.erase(std::remove_if(impl.outgoing.begin(), impl.outgoing.end(),
                                     [&](const Impl::Outgoing& out) { return out.request_id == request_id; }),
                      impl.outgoing.end());
  if (answer) return *answer;
  MesAnswer none;
  if (!impl.unreachable.empty()) none.message = "the broker is unreachable: " + impl.unreachable;
  return none;
}

}  // namespace cfx
