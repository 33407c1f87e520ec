#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace results {

// One slot as the line sees it: the word its status field shows, the module
// in it when known, the step it tests and since when the word is shown.
struct SlotLiveState {
  std::string state = "IDLE";
  std::optional<std::string> mac;            // twelve hex digits
  std::optional<std::string> serial_number;  // JSON text, as records carry it
  std::optional<std::string> step;           // a record step key; only while testing
  std::int64_t since_ms = 0;                 // Unix epoch, UTC
  bool operator==(const SlotLiveState&) const = default;
};

// A fault the station has now, as the line shows it.
struct LiveFault {
  std::string code;
  std::string text;
  bool operator==(const LiveFault&) const = default;
};

// The station's own row but for its heartbeat.
struct StationLiveState {
  std::string fac_sid;
  std::string host;
  std::string tool_version;
  std::string part_number;
  std::string chip_family;
  std::int64_t started_ms = 0;
  std::vector<LiveFault> faults;
  bool operator==(const StationLiveState&) const = default;
};

// Milliseconds since the Unix epoch.
std::int64_t epoch_ms(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Keeps the station's and its slots' rows of a PostgreSQL results database
// (station_state, slot_state) in step with what the station shows, from a
// thread of its own: every call only hands the latest state over, so a
// database that is slow, locked or away delays no caller. Only changes are
// written, and the heartbeat; after an outage the state as it is then. On
// SQLite it starts no thread and writes nothing. Thread-safe.
class LiveStateWriter {
 public:
  struct Options {
    std::string url;  // the results_db setting; empty for the default
    StationLiveState station;
    std::chrono::milliseconds heartbeat{5000};
    std::chrono::milliseconds first_retry{500};
    std::chrono::milliseconds max_retry{5000};
    // a statement waiting on a lock gives up after this, so a stop is not held
    std::chrono::milliseconds statement_timeout{800};
    // The code of the fault "this database is away", never written: a row
    // written shows it gone, and while it lasts nothing is written.
    std::string link_fault;
  };

  // StoreError at once for a URL that is not one. Every slot starts IDLE
  // since the station's start.
  explicit LiveStateWriter(Options options);
  // Stops as stop() does.
  ~LiveStateWriter();
  LiveStateWriter(const LiveStateWriter&) = delete;
  LiveStateWriter& operator=(const LiveStateWriter&) = delete;

  // Whether anything is written: a PostgreSQL database.
  bool active() const { return shared_ != nullptr; }

  // Slot n (1 to 4) shows `word`: since now when it is another word. A word
  // of no test in progress ends the slot's step; IDLE also forgets its module.
  void set_state(int slot, const std::string& word);
  // The module in slot n: its MAC and serial number as far as known.
  void set_module(int slot, const std::optional<std::string>& mac, const std::optional<std::string>& serial_number);
  // Slot n began the record step `key`.
  void set_step(int slot, const std::string& key);
  void set_part(const std::string& part_number, const std::string& chip_family);
  void set_faults(std::vector<LiveFault> faults);

  // The state as it is to be written.
  std::array<SlotLiveState, 4> slots() const;
  StationLiveState station() const;

  // Waits until what was handed over so far is written; false when
  // `timeout` passed first (or nothing is written).
  bool wait_written(std::chrono::milliseconds timeout) const;

  // Ends the thread, waiting at most `bound`: a thread held longer by the
  // server is left to end by itself.
  void stop(std::chrono::milliseconds bound = std::chrono::seconds(1));

 private:
  struct Shared;
  // Applies `edit` to the state under the lock; wakes the thread when it
  // returns true (a real change).
  template <typename Edit>
  void change(Edit&& edit);

  std::shared_ptr<Shared> shared_;  // null on SQLite; the thread holds it too
  std::thread thread_;
};

}  // namespace results
