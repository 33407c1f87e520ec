/*
 * Builds CFX messages from slot, fault and heartbeat events and stores them in the outbox, from
 * which the sender delivers them. Public calls take mutex_ and go through publish() and keep(), so
 * messages are stored in the order they were made. What the outbox cannot take waits in unwritten_
 * and goes in ahead of anything newer. News of the link comes in on the sender's thread, is queued
 * under worker_mutex_, and becomes fault messages on the heartbeat thread.
 */
#include "cfx/station_endpoint.h"

#include <algorithm>

#include "cfx/amqp_sender.h"
#include "cfx/envelope.h"
#include "cfx/mes_client.h"
#include "cfx/outbox.h"
#include "common/console_print.h"
#include "common/errors.h"
#include "results/test_record.h"

namespace cfx {

namespace {

std::string now_text() {
  return cfx_time(std::chrono::system_clock::now());
}

// Rounds down: 2047 bytes read "1 KiB", and 1 MiB is the first size shown in MiB.
std::string size_text(std::uintmax_t bytes) {
  if (bytes < (std::uintmax_t{1} << 20)) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

std::string port_fault_code(int slot) {
  return "PORT_DUT" + std::to_string(slot);
}

StationEndpoint::StationEndpoint(CfxSettings settings, Station station, const std::filesystem::path& outbox_dir)
    : settings_(std::move(settings)),
      info_{settings_.handle, station.host, station.tool_version, settings_.heartbeat_s},
      outbox_(std::make_unique<Outbox>(outbox_dir, settings_.outbox_max_bytes)) {
  {
    std::lock_guard lock(mutex_);
    // Stored before the sender exists, so it precedes all other messages of this run; keep()
    // therefore has to allow for a null sender_.
    publish(endpoint_connected(info_));
  }
  AmqpSender::Options options;
  options.broker = settings_.broker;
  options.password = settings_.password;
  options.address = settings_.address;
  sender_ = std::make_unique<AmqpSender>(options, *outbox_, [this](bool up, const std::string& why) {
    // on the sender's thread: the fault's message is made on the heartbeat
    // thread, so the sender never waits for a slot that waits for it
    std::lock_guard lock(worker_mutex_);
    link_events_.push_back({up, why});
    // Counts events until their message is kept, not just until they leave the queue, so that
    // all_kept() also sees the one being worked on.
    ++events_unmade_;
    worker_wake_.notify_all();
  });
  heartbeat_thread_ = std::thread([this] { heartbeats(); });
  if (settings_.mes) {
    MesClient::Options mes;
    mes.broker = settings_.broker;
    mes.password = settings_.password;
    mes.address = settings_.mes->address;
    mes.handle = settings_.handle;
    mes.timeout = std::chrono::seconds(settings_.mes->timeout_s);
    mes_ = std::make_unique<MesClient>(mes);
  }
}

StationEndpoint::~StationEndpoint() {
  {
    std::lock_guard lock(worker_mutex_);
    stopping_ = true;
  }
  worker_wake_.notify_all();
  // Joined before the sender is stopped, because this thread publishes and so wakes the sender.
  if (heartbeat_thread_.joinable()) heartbeat_thread_.join();
  mes_.reset();
  sender_->stop();
}

void StationEndpoint::publish(const Message& message) {
  // The id and time are set once, here. A message that has to wait in memory is stored as finished
  // text and keeps both when it is written later.
  const nlohmann::ordered_json whole = envelope(message, settings_.handle, results::new_record_id(), now_text());
  keep(message.kind, subject_of(whole), whole.dump());
}

void StationEndpoint::keep(MessageKind kind, const std::string& subject, const std::string& body) {
  retry_unwritten();
  if (!unwritten_.empty()) {
    // behind those that wait, to keep the order
    unwritten_.push_back({kind, subject, body});
    return;
  }
  try {
    const PutOutcome outcome = outbox_->put(kind, subject, body);
    tell_outbox_room(outcome.dropped_heartbeats + outcome.dropped_station > 0, outcome.over_bound);
    if (sender_) sender_->wake();
  } catch (const common::FileError& error) {
    unwritten_.push_back({kind, subject, body});
    // Told once per spell; retry_unwritten() clears the flag when the last waiting message is in
    // the outbox.
    if (!told_unwritten_) {
      common::try_print(std::string("CFX message not written to the outbox: ") + error.what() +
                        "; the messages wait in memory until it can take them");
    }
    told_unwritten_ = true;
  }
}

void StationEndpoint::retry_unwritten() {
  while (!unwritten_.empty()) {
    // The message leaves the queue only after put() has returned, so a failure keeps it at the
    // front and the order holds. The reference is dead after pop_front().
    const Unwritten& next = unwritten_.front();
    try {
      const PutOutcome outcome = outbox_->put(next.kind, next.subject, next.body);
      tell_outbox_room(outcome.dropped_heartbeats + outcome.dropped_station > 0, outcome.over_bound);
    } catch (const common::FileError&) {
      return;
    }
    unwritten_.pop_front();
    if (unwritten_.empty()) {
      common::try_print("CFX outbox writable again: the messages that waited in memory are in it");
      told_unwritten_ = false;
    }
    if (sender_) sender_->wake();
  }
}

void StationEndpoint::tell_outbox_room(bool dropped, bool over_bound) {
  if (!dropped && !over_bound) {
    // a new spell once the sender has emptied it well below its bound
    if (outbox_->bytes() < settings_.outbox_max_bytes / 2) told_dropping_ = told_over_bound_ = false;
    return;
  }
  const std::string full = "CFX outbox full (" + size_text(settings_.outbox_max_bytes) + "): ";
  if (dropped && !told_dropping_) common::try_print(full + "the oldest heartbeats and station messages make room");
  if (over_bound && !told_over_bound_)
    common::try_print(full + "only modules' messages are left, which are kept beyond the bound");
  told_dropping_ = told_dropping_ || dropped;
  told_over_bound_ = told_over_bound_ || over_bound;
}

void StationEndpoint::set_state(StationState state) {
  if (state == state_) return;
  const auto now = std::chrono::steady_clock::now();
  // Time spent in the state being left, on the steady clock, so that setting the system time does
  // not distort it.
  const double seconds = std::chrono::duration<double>(now - state_since_).count();
  publish(station_state_changed(state_, state, seconds));
  state_ = state;
  state_since_ = now;
}

void StationEndpoint::begin_work(const results::TestRecord& record) {
  set_state(StationState::testing);
  working_[record.slot] = record.record_id;
  publish(work_started({record.record_id, unit_identifier(record), record.slot, now_text()}));
}

void StationEndpoint::module_identified(const results::TestRecord& record) {
  std::lock_guard lock(mutex_);
  const auto at = working_.find(record.slot);
  // A repeated call for the same record does nothing, while a new record id in the slot starts new
  // work and replaces the old entry.
  if (at != working_.end() && at->second == record.record_id) return;
  begin_work(record);
}

void StationEndpoint::module_tested(const results::TestRecord& record) {
  std::lock_guard lock(mutex_);
  const auto at = working_.find(record.slot);
  if (at == working_.end() || at->second != record.record_id) begin_work(record);
  // the operator comes with logins; until then the station's host tested it
  publish(units_tested(record, {record.station.host, record.threshold_workbook.value_or("")}));
  publish(work_completed(record));
  working_.erase(record.slot);
  // Idle only when no slot has work: with slots 1 and 2 busy, the end of slot 1 leaves the station
  // testing and the end of slot 2 makes it idle.
  if (working_.empty()) set_state(StationState::idle);
}

std::optional<MesAnswer> StationEndpoint::check_in(const results::TestRecord& record) {
  if (!mes_) return std::nullopt;
  return mes_->validate(unit_identifier(record), record.slot);
}

void StationEndpoint::fault(const std::string& code, const std::string& description) {
  std::lock_guard lock(mutex_);
  for (const StationFault& known : faults_) {
    if (known.code == code) return;
  }
  faults_.push_back({results::new_record_id(), code, description, now_text()});
  publish(fault_occurred(faults_.back()));
  if (faults_listener_) faults_listener_(faults_);
}

void StationEndpoint::fault_cleared(const std::string& code) {
  std::lock_guard lock(mutex_);
  const auto at =
      std::find_if(faults_.begin(), faults_.end(), [&code](const StationFault& known) { return known.code == code; });
  if (at == faults_.end()) return;
  // Copied, since the erase invalidates the iterator and the message still needs the fault's id
  // and times.
  const StationFault ended = *at;
  faults_.erase(at);
  // Qualified because the member function of the same name hides the one that makes the message.
  publish(cfx::fault_cleared(ended));
  if (faults_listener_) faults_listener_(faults_);
}

std::vector<StationFault> StationEndpoint::active_faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

void StationEndpoint::on_faults_changed(std::function<void(const std::vector<StationFault>&)> listener) {
  std::lock_guard lock(mutex_);
  faults_listener_ = std::move(listener);
  // A new listener hears the present faults at once, even when there are none.
  if (faults_listener_) faults_listener_(faults_);
}

bool StationEndpoint::all_kept() const {
  {
    std::lock_guard lock(worker_mutex_);
    // Checked before unwritten_: the count falls only after an event's message has been through
    // keep(), so at zero that message is either in the outbox or seen by the check below. The two
    // locks are taken in turn, never nested.
    if (events_unmade_ != 0) return false;
  }
  std::lock_guard lock(mutex_);
  return unwritten_.empty();
}

bool StationEndpoint::wait_idle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // the sender's news of the link may make a message after it is idle
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (all_kept()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      // Asked again after the wait, as a link event may have come in meanwhile. A deadline already
      // past gives a wait of 0, not a negative one.
      if (sender_->wait_idle(std::max(left, std::chrono::milliseconds(0))) && all_kept()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void StationEndpoint::heartbeats() {
  const std::chrono::seconds period(settings_.heartbeat_s);
  auto next = std::chrono::steady_clock::now() + period;
  for (;;) {
    std::deque<LinkEvent> events;
    {
      std::unique_lock lock(worker_mutex_);
      worker_wake_.wait_until(lock, next, [this] { return stopping_ || !link_events_.empty(); });
      if (stopping_) return;
      // Taken out under the lock and handled without it, because fault() and fault_cleared() take
      // mutex_.
      events.swap(link_events_);
    }
    for (const LinkEvent& event : events) {
      if (event.up) {
        fault_cleared(kBrokerFault);
      } else {
        fault(kBrokerFault, "CFX broker unreachable: " + event.why);
      }
      std::lock_guard lock(worker_mutex_);
      --events_unmade_;
    }
    // An event can wake the thread early; the heartbeat still waits for its time.
    if (std::chrono::steady_clock::now() < next) continue;
    // Counted from the planned time, not from now, so delays do not add up: with a period of 60 s,
    // a beat planned for 60 but sent at 61 is followed by one at 120.
    next += period;
    std::lock_guard lock(mutex_);
    retry_unwritten();
    publish(heartbeat(info_, faults_));
  }
}

}  // namespace cfx
