/*
 * Mirrors a station's row and its four slots' rows into a PostgreSQL database from a background
 * thread. The setters edit one shared state under its mutex and raise a version number; the thread
 * copies that state, writes the rows that differ from those it last wrote without holding the
 * lock, then notes the version written. A failed round drops the connection, and a later one
 * writes the state as it is by then, so changes in between are merged, not queued. Waiting for a
 * write compares the two versions, and a stop waits for the thread's end flag on the same
 * condition variable.
 */
#include "results/live_state_writer.h"

#include <QVariant>

#include <algorithm>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/console_print.h"
#include "results/results_store.h"
#include "results/results_url.h"

namespace results {

namespace {

using Clock = std::chrono::steady_clock;

// The words under which a slot may show a step; set_state and set_step both rely on it. The match
// is exact, so "Run" counts as no test.
bool testing(const std::string& word) {
  return word == "SYNC" || word == "Loading" || word == "RUN";
}

// An absent text is bound as a null of string type and reaches the column as NULL, unlike an empty
// text.
QVariant text_or_null(const std::optional<std::string>& text) {
  return text ? QVariant(QString::fromStdString(*text)) : QVariant(QVariant::String);
}

QVariant text(const std::string& value) {
  return QString::fromStdString(value);
}

// Names qlonglong because int64_t is long on 64-bit Linux, a type QVariant has no constructor of
// its own for.
QVariant number(std::int64_t value) {
  return QVariant::fromValue<qlonglong>(value);
}

// Starts from an array, so that no faults give "[]" and not "null"; one fault gives
// [{"code":"E1","text":"Door open"}], in that key order.
std::string faults_json(const std::vector<LiveFault>& faults) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const LiveFault& fault : faults) list.push_back({{"code", fault.code}, {"text", fault.text}});
  return list.dump();
}

// One row for each fac_sid and host: a restarted station takes its old row over. It needs no test
// for equal values as the slots' statement does, since the heartbeat changes with each write.
constexpr const char* kStationUpsert =
    "INSERT INTO station_state (fac_sid, host, tool_version, part_number, chip_family, started_ms, heartbeat_ms,"
    " faults) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (fac_sid, host) DO UPDATE SET"
    " tool_version = excluded.tool_version, part_number = excluded.part_number, chip_family = excluded.chip_family,"
    " started_ms = excluded.started_ms, heartbeat_ms = excluded.heartbeat_ms, faults = excluded.faults";

// A row that holds the same already is not touched: its trigger would
// announce a change that is none (after an outage every row is written).
constexpr const char* kSlotUpsert =
    "INSERT INTO slot_state (fac_sid, host, slot, state, mac, serial_number, step, since_ms)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (fac_sid, host, slot) DO UPDATE SET"
    " state = excluded.state, mac = excluded.mac, serial_number = excluded.serial_number, step = excluded.step,"
    " since_ms = excluded.since_ms"
    " WHERE (slot_state.state, slot_state.mac, slot_state.serial_number, slot_state.step, slot_state.since_ms)"
    " IS DISTINCT FROM (excluded.state, excluded.mac, excluded.serial_number, excluded.step, excluded.since_ms)";

// Binds by position from 0, so the values must stand in the order of the statement's columns.
void run_upsert(ResultsStore& store, const char* sql, std::initializer_list<QVariant> values) {
  QSqlQuery upsert = store.query(sql);
  int at = 0;
  for (const QVariant& value : values) upsert.bindValue(at++, value);
  store.run(upsert);
}

}  // namespace

std::int64_t epoch_ms(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

// What the callers and the thread share; the thread keeps it alive after
// a stop that did not wait for it.
struct LiveStateWriter::Shared {
  Shared(Options given, ResultsUrl parsed) : options(std::move(given)), url(std::move(parsed)) {}

  // The options and the URL never change after construction, so the thread reads them without the
  // mutex.
  const Options options;
  const ResultsUrl url;
  mutable std::mutex mutex;  // guards the members below
  std::condition_variable wake;
  mutable std::condition_variable written_changed;
  StationLiveState station;
  std::array<SlotLiveState, 4> slots;
  std::array<std::optional<std::string>, 4> begun_steps;  // as the slots began them, shown while testing
  std::uint64_t version = 1;                              // of the state, one up per change; the first unwritten
  std::uint64_t written_version = 0;
  bool stopping = false;
  bool ended = false;

  // The thread's own, between rounds: what the database holds as far as known.
  struct Link {
    std::unique_ptr<ResultsStore> store;
    // Empty means not known. An empty optional differs from any wanted row, which is what forces
    // the write after a new connection.
    std::optional<StationLiveState> station;
    std::array<std::optional<SlotLiveState>, 4> slots;
    bool down = false;
    std::chrono::milliseconds delay{0};
    Clock::time_point retry_at;
    Clock::time_point next_beat;
  };

  void run();
  // Writes what differs from what the database holds; false on failure.
  bool write_round(Link& link, const StationLiveState& wanted_station, const std::array<SlotLiveState, 4>& wanted_slots,
                   bool beat);
  void connect(Link& link);
};

void LiveStateWriter::Shared::run() {
  Link link;
  link.delay = options.first_retry;
  link.next_beat = Clock::now();
  std::unique_lock lock(mutex);
  while (!stopping) {
    const Clock::time_point until = link.down ? link.retry_at : link.next_beat;
    // While the link is up, a change ends the wait early; while it is down, only a stop does, so
    // that frequent changes cannot shorten the retry delay.
    wake.wait_until(lock, until, [&] { return stopping || (!link.down && version != written_version); });
    // Leaves without a last write: a change not yet written is dropped unless the caller waited
    // for it with wait_written before the stop.
    if (stopping) break;
    const Clock::time_point now = Clock::now();
    if (link.down && now < link.retry_at) continue;
    const bool beat = now >= link.next_beat;
    // Copied under the lock, so the round writes one consistent state while the setters go on
    // without waiting for the database.
    const StationLiveState wanted_station = station;
    const std::array<SlotLiveState, 4> wanted_slots = slots;
    const std::uint64_t wanted_version = version;
    lock.unlock();
    const bool written = write_round(link, wanted_station, wanted_slots, beat);
    lock.lock();
    if (written) {
      // Takes the version that was copied, not the current one. If version 5 was copied and a
      // setter made it 6 during the write, 5 is noted here and the next wait returns at once to
      // write 6.
      written_version = wanted_version;
      written_changed.notify_all();
    }
  }
  lock.unlock();
  link.store.reset();  // the connection ends on the thread that made it
  lock.lock();
  // Set after the connection is closed, so a stop that sees it joins a thread with nothing slow
  // left to do.
  ended = true;
  written_changed.notify_all();
}

void LiveStateWriter::Shared::connect(Link& link) {
  link.store = std::make_unique<ResultsStore>(url);
  // PostgreSQL reads a bare number here as milliseconds. The limit belongs to the session, so it
  // is set again on each new connection.
  link.store->exec(QString("SET statement_timeout = %1").arg(options.statement_timeout.count()));
  // what the database holds now is not known: every row is written
  link.station.reset();
  link.slots = {};
}

bool LiveStateWriter::Shared::write_round(Link& link, const StationLiveState& wanted_station,
                                          const std::array<SlotLiveState, 4>& wanted_slots, bool beat) {
  try {
    if (!link.store) connect(link);
    if (beat || link.station != wanted_station) {
      run_upsert(*link.store, kStationUpsert,
                 {text(wanted_station.fac_sid), text(wanted_station.host), text(wanted_station.tool_version),
                  text(wanted_station.part_number), text(wanted_station.chip_family), number(wanted_station.started_ms),
                  number(epoch_ms()), text(faults_json(wanted_station.faults))});
      link.station = wanted_station;
      // Any write of the station's row carries a fresh heartbeat, so a change of part or faults
      // also puts off the next beat.
      link.next_beat = Clock::now() + options.heartbeat;
    }
    for (int n = 1; n <= 4; ++n) {
      const SlotLiveState& slot = wanted_slots[n - 1];
      // After a new connection nothing is known and all four slots go through; the statement
      // itself then leaves equal rows alone.
      if (link.slots[n - 1] == slot) continue;
      run_upsert(*link.store, kSlotUpsert,
                 {text(wanted_station.fac_sid), text(wanted_station.host), n, text(slot.state), text_or_null(slot.mac),
                  text_or_null(slot.serial_number), text_or_null(slot.step), number(slot.since_ms)});
      link.slots[n - 1] = slot;
    }
    if (link.down) common::try_print("Line state written again to the results database " + url.text);
    link.down = false;
    link.delay = options.first_retry;
    return true;
  } catch (const std::exception& error) {
    link.store.reset();  // the next try connects anew
    // Reported at the first failure only; the later tries of the same outage stay quiet until a
    // round succeeds.
    if (!link.down) {
      common::try_print("Line state not written to the results database: " + std::string(error.what()) +
                        "; the state as it is then is written when it is back");
    }
    link.down = true;
    link.retry_at = Clock::now() + link.delay;
    // Doubles up to the limit: with the defaults the waits are 500, 1000, 2000, 4000 and then 5000
    // ms. A successful round goes back to the first.
    link.delay = std::min(link.delay * 2, options.max_retry);
    return false;
  }
}

LiveStateWriter::LiveStateWriter(Options options) {
  ResultsUrl url = parse_results_url(options.url);
  // For any other database shared_ stays null, and the other methods test for that before they
  // touch the state.
  if (url.kind != ResultsUrl::Kind::postgresql) return;
  shared_ = std::make_shared<Shared>(std::move(options), std::move(url));
  // Read from the shared options because the parameter was moved from in the line before.
  shared_->station = shared_->options.station;
  for (SlotLiveState& slot : shared_->slots) slot.since_ms = shared_->station.started_ms;
  // Started last: the state above is filled without the lock, which is allowed only while no other
  // thread can reach it.
  thread_ = std::thread([shared = shared_] { shared->run(); });
}

LiveStateWriter::~LiveStateWriter() {
  stop();
}

void LiveStateWriter::stop(std::chrono::milliseconds bound) {
  // After a join or a detach the thread is no longer joinable, so the destructor does nothing
  // after an explicit stop.
  if (!shared_ || !thread_.joinable()) return;
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
  // The thread also signals this condition after each written round, hence the test of the end
  // flag.
  const bool ended = shared_->written_changed.wait_for(lock, bound, [this] { return shared_->ended; });
  lock.unlock();
  // a statement the server holds ends within its time-out; a connect may take longer
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

// An edit that returns false must have left the row state as it was, for the version stays and no
// round follows. The edit runs under a mutex that is not recursive, so it must not call the public
// methods.
template <typename Edit>
void LiveStateWriter::change(Edit&& edit) {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    if (!edit(*shared_)) return;
    ++shared_->version;
  }
  shared_->wake.notify_one();
}

void LiveStateWriter::set_state(int slot, const std::string& word) {
  if (slot < 1 || slot > 4) return;
  change([&](Shared& shared) {
    SlotLiveState& live = shared.slots[slot - 1];
    // The same word again keeps since_ms, so repeating "RUN" does not restart the time shown.
    if (live.state == word) return false;
    live.state = word;
    live.since_ms = epoch_ms();
    if (testing(word)) {
      // The step may have been announced before the word: a set_step while the slot is IDLE is
      // only remembered, and appears here once the word becomes "SYNC".
      live.step = shared.begun_steps[slot - 1];
    } else {
      live.step.reset();
      // Forgotten as well, or the next test would start out showing the last step of this one.
      shared.begun_steps[slot - 1].reset();
    }
    if (word == "IDLE") {
      live.mac.reset();
      live.serial_number.reset();
    }
    return true;
  });
}

void LiveStateWriter::set_module(int slot, const std::optional<std::string>& mac,
                                 const std::optional<std::string>& serial_number) {
  if (slot < 1 || slot > 4) return;
  change([&](Shared& shared) {
    SlotLiveState& live = shared.slots[slot - 1];
    if (live.mac == mac && live.serial_number == serial_number) return false;
    live.mac = mac;
    live.serial_number = serial_number;
    return true;
  });
}

void LiveStateWriter::set_step(int slot, const std::string& key) {
  if (slot < 1 || slot > 4) return;
  change([&](Shared& shared) {
    // Kept even when the slot is not testing, for set_state to pick up; the row then has no change
    // to write.
    shared.begun_steps[slot - 1] = key;
    SlotLiveState& live = shared.slots[slot - 1];
    if (!testing(live.state) || live.step == key) return false;
    live.step = key;
    return true;
  });
}

void LiveStateWriter::set_part(const std::string& part_number, const std::string& chip_family) {
  change([&](Shared& shared) {
    if (shared.station.part_number == part_number && shared.station.chip_family == chip_family) return false;
    shared.station.part_number = part_number;
    shared.station.chip_family = chip_family;
    return true;
  });
}

void LiveStateWriter::set_faults(std::vector<LiveFault> faults) {
  change([&](Shared& shared) {
    const std::string& link_fault = shared.options.link_fault;
    // Removed before the comparison, so that the link fault coming or going alone counts as no
    // change. With no code configured nothing is removed.
    faults.erase(
        std::remove_if(faults.begin(), faults.end(),
                       [&](const LiveFault& fault) { return !link_fault.empty() && fault.code == link_fault; }),
        faults.end());
    if (shared.station.faults == faults) return false;
    shared.station.faults = std::move(faults);
    return true;
  });
}

std::array<SlotLiveState, 4> LiveStateWriter::slots() const {
  // Without a database the caller gets four default slots, IDLE since 0, and not the station's
  // start.
  if (!shared_) return {};
  std::lock_guard lock(shared_->mutex);
  return shared_->slots;
}

StationLiveState LiveStateWriter::station() const {
  if (!shared_) return {};
  std::lock_guard lock(shared_->mutex);
  return shared_->station;
}

bool LiveStateWriter::wait_written(std::chrono::milliseconds timeout) const {
  if (!shared_) return false;
  std::unique_lock lock(shared_->mutex);
  // Reads the current version at each wake, so a change made by another thread during the wait has
  // to be written too.
  return shared_->written_changed.wait_for(lock, timeout, [&] { return shared_->written_version == shared_->version; });
}

}  // namespace results
