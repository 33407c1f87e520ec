/*
 * Plays the system that answers unit validation requests over AMQP. A thread of its own runs the
 * proton container: it receives a request, records it, looks up the rule for its unit and sends
 * the answer to the request's reply address. Tests set rules and wait for requests from their own
 * threads through members guarded by the mutex. The connection and its senders belong to the
 * container's thread alone, so outside calls reach them through the work queue.
 */
#include "mes_responder.h"

#include <proton/binary.hpp>
#include <proton/connection.hpp>
#include <proton/connection_options.hpp>
#include <proton/container.hpp>
#include <proton/delivery.hpp>
#include <proton/message.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/receiver.hpp>
#include <proton/sender.hpp>
#include <proton/target.hpp>
#include <proton/work_queue.hpp>

#include <deque>
#include <future>

#include "results/test_record.h"

namespace cfxtest {

using nlohmann::json;

// Builds the answer from the request: unit, position, source and RequestID are copied from it, the
// last so that the asker can match the two. A field missing from the request makes at() throw.
json response_envelope(const json& request, const MesResponder::Rule& rule) {
  const json& body = request.at("MessageBody");
  const std::string unit = body.at("PrimaryIdentifier");
  // Only the fail kind gives a failed result; any other kind that gets this far passes the unit.
  const bool passed = rule.kind != MesResponder::Rule::Kind::fail;
  const json result = {{"UniqueIdentifier", unit},
                       {"PositionNumber", body.at("Units").at(0).at("PositionNumber")},
                       {"Result", passed ? "Passed" : "Failed"},
                       {"FailureCode", rule.failure_code},
                       {"Message", rule.message}};
  // The primary result repeats the unit's result with position 0, while the list keeps the
  // position asked for.
  json primary = result;
  primary["PositionNumber"] = 0;
  return {{"MessageName", "CFX.InformationSystem.UnitValidation.ValidateUnitsResponse"},
          {"Version", "2.1"},
          {"TimeStamp", "2026-12-20T10:00:00.000+00:00"},
          {"UniqueID", results::new_record_id()},
          {"Source", "mes.test"},
          {"Target", request.at("Source")},
          {"RequestID", request.at("RequestID")},
          {"MessageBody",
           {{"$type", "CFX.InformationSystem.UnitValidation.ValidateUnitsResponse, CFX"},
            {"Result", {{"Result", "Success"}, {"ResultCode", 0}, {"Message", nullptr}}},
            {"PrimaryResult", primary},
            {"ValidationResults", json::array({result})}}}};
}

struct MesResponder::Impl : proton::messaging_handler {
  Impl(std::string u, std::string a) : url(std::move(u)), address(std::move(a)) {}

  const std::string url;
  const std::string address;
  proton::container container{*this};
  std::thread thread;
  std::mutex mutex;  // guards the members up to the container's thread's
  std::condition_variable changed;
  bool ready = false;
  std::map<std::string, Rule> rules;
  std::vector<Request> requests;
  // Null until the connection is open; both users of it from outside test for that.
  proton::work_queue* queue = nullptr;
  std::promise<void> ran;  // the container's run ended

  // --- the container's thread
  proton::connection connection;
  std::map<std::string, proton::sender> senders;  // by reply address
  std::map<std::string, std::deque<proton::message>> unsent;

  void on_container_start(proton::container& c) override {
    proton::connection_options options;
    options.sasl_enabled(true);
    options.sasl_allowed_mechs("ANONYMOUS");
    connection = c.connect(url, options);
  }
  void on_connection_open(proton::connection& opened) override {
    {
      std::lock_guard lock(mutex);
      // Set under the mutex because answer() and the destructor read it from other threads.
      queue = &opened.work_queue();
    }
    opened.open_receiver(address);
  }
  void on_receiver_open(proton::receiver&) override {
    std::lock_guard lock(mutex);
    // Only an open receiver counts as ready, so a test that waits for it does not send before
    // there is a link.
    ready = true;
    changed.notify_all();
  }

  void on_message(proton::delivery&, proton::message& message) override {
    const auto bytes = proton::get<proton::binary>(message.body());
    Request request{json::parse(std::string(bytes.begin(), bytes.end())), message.reply_to(), message.subject(),
                    message.durable()};
    // A unit without a rule of its own gets the default one.
    Rule rule;
    {
      std::lock_guard lock(mutex);
      const auto at = rules.find(request.envelope.at("MessageBody").at("PrimaryIdentifier").get<std::string>());
      if (at != rules.end()) rule = at->second;
      requests.push_back(request);
      changed.notify_all();
    }
    // A silent rule still leaves the request recorded above, so a test can see it arrive and go
    // unanswered. The mutex is free again by now.
    if (rule.kind != Rule::Kind::silent) send_answer(request, rule);
  }

  // Must run on the container's thread: on_message calls it there, and answer() queues it there.
  void send_answer(const Request& request, const Rule& rule) {
    const std::string text = response_envelope(request.envelope, rule).dump();
    proton::message answer;
    answer.body(proton::binary(text.begin(), text.end()));
    // Makes proton send the binary body as an AMQP data section instead of a typed value.
    answer.inferred(true);
    answer.content_type("application/json; charset=\"utf-8\"");
    // One sender for each reply address: the first answer opens it, later ones reuse it.
    auto [at, made] = senders.try_emplace(request.reply_to);
    if (made) at->second = connection.open_sender(request.reply_to);
    // A sender just opened has no credit yet, so the answer waits here until on_sendable flushes
    // it.
    unsent[request.reply_to].push_back(answer);
    flush(at->second);
  }

  void on_sendable(proton::sender& sender) override { flush(sender); }

  void flush(proton::sender& sender) {
    // Found by the sender's target address, which is the reply address the answers were filed
    // under.
    auto& waiting = unsent[sender.target().address()];
    while (!waiting.empty() && sender.credit() > 0) {
      sender.send(waiting.front());
      waiting.pop_front();
    }
  }
};

MesResponder::MesResponder(const std::string& url, const std::string& address)
    : impl_(std::make_unique<Impl>(url, address)) {
  // The thread holds a bare pointer, which stays valid because the destructor joins before impl_
  // is freed.
  impl_->thread = std::thread([impl = impl_.get()] {
    try {
      impl->container.run();
    } catch (const std::exception&) {
    }
    // Set also when run() threw, so the destructor learns of every end of the run.
    impl->ran.set_value();
  });
}

MesResponder::~MesResponder() {
  bool closing = false;
  {
    std::lock_guard lock(impl_->mutex);
    // The close is queued because the connection may be touched only on its own thread. closing
    // stays false when there was no open connection or the queue took no more work.
    closing = impl_->queue && impl_->queue->add(proton::work([impl = impl_.get()] { impl->connection.close(); }));
  }
  // the closed connection ends the run once it is freed; stopping the
  // container while it frees it would leave the connection's memory behind
  std::future<void> ran = impl_->ran.get_future();
  // The fallback when no close could be queued or the run has not ended within two seconds;
  // without it the join could wait for ever.
  if (!closing || ran.wait_for(std::chrono::seconds(2)) != std::future_status::ready) impl_->container.stop();
  impl_->thread.join();
}

bool MesResponder::wait_ready(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [this] { return impl_->ready; });
}

void MesResponder::rule(const std::string& unit, Rule rule) {
  std::lock_guard lock(impl_->mutex);
  // Replaces an earlier rule for the unit and applies to requests that arrive from now on.
  impl_->rules[unit] = std::move(rule);
}

std::vector<MesResponder::Request> MesResponder::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
  // Returns everything received so far, also after a timeout, so the list can be shorter or longer
  // than count.
  return impl_->requests;
}

void MesResponder::answer(const Request& request, const Rule& rule) {
  std::lock_guard lock(impl_->mutex);
  // Request and rule are copied into the work, which runs after this call has returned. Without an
  // open connection nothing is sent.
  if (impl_->queue)
    impl_->queue->add(proton::work([impl = impl_.get(), request, rule] { impl->send_answer(request, rule); }));
}

}  // namespace cfxtest
