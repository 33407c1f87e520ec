#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cfx/cfx_settings.h"
#include "cfx/messages.h"
#include "cfx/unit_validation.h"

namespace results {
struct TestRecord;
}

namespace cfx {

// The fault codes of the station's faults.
inline constexpr char kBrokerFault[] = "CFX_BROKER";
inline constexpr char kResultsDbFault[] = "RESULTS_DB";
// "PORT_DUT<n>" for slot n's port.
std::string port_fault_code(int slot);

class AmqpSender;
class MesClient;
class Outbox;

// The station as a CFX endpoint: turns what its slots do into CFX messages,
// each in the outbox before the call returns, which the sender delivers on
// its own thread; heartbeats from a thread of their own. A slow or absent
// broker costs a slot only the outbox's write. Thread-safe.
class StationEndpoint {
 public:
  struct Station {
    std::string host;
    std::string tool_version;
  };

  // Takes up the outbox (common::FileError when its folder cannot be made
  // or read), says CFX.EndpointConnected and starts sending.
  StationEndpoint(CfxSettings settings, Station station, const std::filesystem::path& outbox_dir);
  // Stops the heartbeats and the sender; what is unsent stays in the outbox.
  ~StationEndpoint();
  StationEndpoint(const StationEndpoint&) = delete;
  StationEndpoint& operator=(const StationEndpoint&) = delete;

  // A module answered and is named: WorkStarted (the station's state first
  // when it was idle). `record` as it stands: its id, serial number, MAC.
  void module_identified(const results::TestRecord& record);
  // A module's test ended with its record: UnitsTested, WorkCompleted (and
  // WorkStarted before them when it was never named).
  void module_tested(const results::TestRecord& record);

  // Whether the MES lets the module be tested (mes_check = 1), asked by its
  // serial number, else its MAC; waits at most mes_timeout_s. Nothing when
  // no check-in is set up. Not through the outbox, and not under mutex_: a
  // slot's wait holds up no other.
  std::optional<MesAnswer> check_in(const results::TestRecord& record);

  // A fault of the station began, unless one of `code` is active.
  void fault(const std::string& code, const std::string& description);
  // The fault of `code` ended, if one was active.
  void fault_cleared(const std::string& code);
  std::vector<StationFault> active_faults() const;
  // Hears the active faults after each change, in order, with the
  // endpoint's lock held: it may take no lock that waits on the endpoint.
  void on_faults_changed(std::function<void(const std::vector<StationFault>&)> listener);

  // Waits until every message so far is accepted by the broker.
  bool wait_idle(std::chrono::milliseconds timeout);
  const CfxSettings& settings() const { return settings_; }
  const Outbox& outbox() const { return *outbox_; }

 private:
  // Makes the envelope and keeps it; the caller holds mutex_.
  void publish(const Message& message);
  void keep(MessageKind kind, const std::string& subject, const std::string& body);
  void retry_unwritten();
  // Whether every message made so far is in the outbox.
  bool all_kept() const;
  void tell_outbox_room(bool dropped, bool over_bound);
  void begin_work(const results::TestRecord& record);
  void set_state(StationState state);
  // Heartbeats, and the broker's faults as the sender reports them.
  void heartbeats();

  const CfxSettings settings_;
  const EndpointInfo info_;
  std::unique_ptr<Outbox> outbox_;
  std::unique_ptr<AmqpSender> sender_;
  std::unique_ptr<MesClient> mes_;

  mutable std::mutex
      mutex_;  // guards everything below; held while a message is made and kept, so they keep their order
  // envelopes the outbox could not take (a full disk), kept in order until it can
  struct Unwritten {
    MessageKind kind;
    std::string subject;
    std::string body;
  };
  std::deque<Unwritten> unwritten_;
  bool told_dropping_ = false;  // the console knows, until the outbox is half empty again
  bool told_over_bound_ = false;
  bool told_unwritten_ = false;
  std::map<int, std::string> working_;  // slot to the record id of the module under test
  StationState state_ = StationState::idle;
  std::chrono::steady_clock::time_point state_since_ = std::chrono::steady_clock::now();
  std::vector<StationFault> faults_;
  std::function<void(const std::vector<StationFault>&)> faults_listener_;

  // the sender's news of the broker, made into fault messages on the
  // heartbeat thread: the sender may call with its own lock held, which a
  // slot holding mutex_ may wait for
  struct LinkEvent {
    bool up;
    std::string why;
  };
  mutable std::mutex worker_mutex_;  // guards the three below; never held while taking mutex_
  std::condition_variable worker_wake_;
  std::deque<LinkEvent> link_events_;
  std::size_t events_unmade_ = 0;  // told by the sender, their message not yet kept
  bool stopping_ = false;
  std::thread heartbeat_thread_;
};

}  // namespace cfx
