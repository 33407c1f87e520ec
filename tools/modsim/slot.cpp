/*
 * Emulates one fixture slot: a queue of modules, one in at a time, behind two serial wires served
 * by a single thread. The wires wake that thread, which takes their events and passes data to the
 * module's ROM, test image or firmware according to the mode. Line changes go through a reset
 * circuit whose boots choose the mode, and repeated download boots without a SYNC end a module's
 * stay. Delayed output waits in a time-ordered queue stamped with a generation, so a reset or
 * removal voids it. The mutex guards what other threads read or set; the remaining state belongs
 * to the slot thread.
 */
#include "modsim/slot.h"

#include <algorithm>
#include <cmath>

#include "common/text_util.h"
#include "kavtool/protocol.h"
#include "kavtool/slip.h"
#include "modsim/gpio.h"
#include "modsim/rf_profiles.h"

namespace modsim {

using namespace std::chrono_literals;

// A module in the fixture and what it has been through since it went in.
struct EmulatedSlot::Occupant {
  // The ROM is built from the member spec, since the parameter has been moved from by then; spec
  // must stay declared before rom.
  Occupant(ModuleSpec module, RomHost& host) : spec(std::move(module)), rom(spec, host) {}
  ModuleSpec spec;
  EmulatedRom rom;
  int index = 0;  // 1-based place in the queue
  // Counted over the module's whole stay; boot() compares it with the sync_from_attempt fault.
  int download_boots = 0;
  // download boots in a row that no SYNC request followed, the latest included
  int resets_without_sync = 0;
  bool sync_heard = false;          // since the latest download boot
  kavtool::SlipDecoder sync_watch;  // the station's frames until then
  int rf_runs = 0;
  std::map<int, bool> driven;  // KAV100 GPIO outputs
};

// The ROM's view of the slot.
class EmulatedSlot::Host : public RomHost {
 public:
  explicit Host(EmulatedSlot& slot) : slot_(slot) {}
  void send(const std::string& bytes) override {
    // A late answer goes through the queue, so a reset before it is due discards it.
    if (late() > 0us) {
      slot_.schedule(1, bytes, late());
    } else {
      slot_.emit(1, bytes);  // before any rate change that follows the answer
    }
  }
  void send_later(const std::string& bytes, std::chrono::microseconds delay) override {
    slot_.schedule(1, bytes, late() + delay);
  }
  int uart_rate() const override { return slot_.device_rate_; }
  void set_uart_rate(int rate) override {
    if (late() > 0us) {
      // Queued with the same delay as a late answer, so the rate does not change before an answer
      // sent ahead of it.
      slot_.schedule(1, {}, late(), rate);
    } else {
      slot_.set_port1_rate(rate);
    }
  }
  void set_uart_rate_later(int rate, std::chrono::microseconds delay) override {
    // There is one pending rate: a second call replaces the first, and a reset or boot clears it.
    slot_.pending_rate_ = std::make_pair(Clock::now() + late() + delay, rate);
  }
  void start_image(std::uint32_t entry, std::vector<kavtool::ImageSegment> segments) override {
    slot_.start_image(entry, std::move(segments));
  }
  void note(const std::string& what) override { slot_.note(what); }
  void drop_connection() override {
    std::function<void(int)> handler;
    {
      // The handler is copied under the lock and called after its release, so it can use slot
      // methods that take the mutex.
      std::lock_guard lock(slot_.mutex_);
      handler = slot_.drop_handler_;
    }
    if (handler) handler(1);
  }

 private:
  std::chrono::microseconds late() const {
    // An empty slot has no faults to apply, so the delay is zero.
    return slot_.occupant_ ? std::chrono::microseconds(slot_.occupant_->spec.faults.late_answers) : 0us;
  }
  EmulatedSlot& slot_;
};

EmulatedSlot::EmulatedSlot(SlotSpec spec, bool paced, Observer observer)
    : spec_(std::move(spec)),
      port1_(std::make_shared<serial::PipeWire>(paced, 115200)),
      port2_(std::make_shared<serial::PipeWire>(paced, 115200)),
      host_(std::make_unique<Host>(*this)),
      observer_(std::move(observer)) {
  host_rate_[1] = port1_->baudrate();
  host_rate_[2] = port2_->baudrate();
  auto wake = [this] {
    {
      // Setting the flag under the mutex keeps a wake-up from falling between the thread's check
      // of wake_ and its wait.
      std::lock_guard lock(mutex_);
      wake_ = true;
    }
    wake_cv_.notify_one();
  };
  port1_->set_device_notify(wake);
  port2_->set_device_notify(wake);
  // Due at once, so the first pass of serve() puts in the first module.
  insert_at_ = Clock::now();
  // Started last, because run() uses the rates, notifiers and insertion time set above.
  thread_ = std::thread([this] { run(); });
}

// A slot holding one module that is not taken out: stay_in makes boot() skip the removal test.
EmulatedSlot::EmulatedSlot(ModuleSpec module, bool paced)
    : EmulatedSlot(SlotSpec{{[&] {
                              module.stay_in = true;
                              return module;
                            }()},
                            2,
                            1000ms},
                   paced) {}

EmulatedSlot::~EmulatedSlot() {
  // Set before the mutex is taken, so the thread either sees it when it checks its wait condition
  // or is already waiting when the notification comes.
  stopping_ = true;
  {
    std::lock_guard lock(mutex_);
    wake_ = true;
  }
  wake_cv_.notify_one();
  thread_.join();
  // The wires are shared and can outlive the slot, so callbacks that capture this must be removed.
  port1_->set_device_notify({});
  port2_->set_device_notify({});
}

EmulatedSlot::Mode EmulatedSlot::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

int EmulatedSlot::device_rate() const {
  std::lock_guard lock(mutex_);
  return device_rate_;
}

std::optional<ModuleSpec> EmulatedSlot::module_spec() const {
  std::lock_guard lock(mutex_);
  // A copy of the spec kept for other threads; the slot thread uses occupant_ itself without the
  // lock.
  return current_;
}

std::optional<EmulatedSlot::StartedImage> EmulatedSlot::started_image() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::vector<std::string> EmulatedSlot::history() const {
  std::lock_guard lock(mutex_);
  return history_;
}

// Searches the whole history, so an entry noted before the call satisfies it at once. The match is
// on the prefix alone: "module 1" also finds "module 10 in". Returns false if no entry matches
// within the timeout.
bool EmulatedSlot::wait_for(const std::string& prefix, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return std::any_of(history_.begin(), history_.end(),
                       [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
  });
}

void EmulatedSlot::set_drop_handler(std::function<void(int)> handler) {
  std::lock_guard lock(mutex_);
  drop_handler_ = std::move(handler);
}

void EmulatedSlot::set_observer(Observer observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void EmulatedSlot::note(const std::string& what) {
  // Reports the bytes moved so far first, so the observer hears of traffic before the event that
  // followed it.
  flush_traffic();
  Observer observer;
  {
    std::lock_guard lock(mutex_);
    history_.push_back(what);
    observer = observer_;
  }
  changed_.notify_all();
  // Called without the lock, so an observer may query the slot.
  if (observer) observer(what);
}

// Reaches the observer but not the history, so wait_for() cannot wait for these messages.
void EmulatedSlot::tell_observer(const std::string& what) {
  Observer observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  if (observer) observer(what);
}

void EmulatedSlot::flush_traffic() {
  for (int port : {1, 2}) {
    if (to_module_[port] == 0 && from_module_[port] == 0) continue;
    tell_observer(common::format_text("port%d traffic at %d baud: %zu bytes to the module, %zu from it", port,
                                      host_rate_[port], to_module_[port], from_module_[port]));
    // Each report covers the bytes since the previous one.
    to_module_[port] = 0;
    from_module_[port] = 0;
  }
}

void EmulatedSlot::set_mode(Mode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

void EmulatedSlot::run() {
  try {
    serve();
  } catch (const std::exception& error) {
    // a failure of one slot ends its module, not the program
    set_mode(Mode::dead);
    note(std::string("slot stopped: ") + error.what());
    // The thread idles here until the destructor sets stopping_; wire events no longer have any
    // effect.
    std::unique_lock lock(mutex_);
    wake_cv_.wait(lock, [&] { return stopping_.load(); });
  }
}

void EmulatedSlot::serve() {
  while (!stopping_) {
    auto now = Clock::now();
    // Insertion comes before the wire events, so data handled in this pass finds the new module.
    if (insert_at_ && now >= *insert_at_) insert_next(now);
    for (int port : {1, 2}) {
      auto& wire = port == 1 ? port1_ : port2_;
      while (auto event = wire->next_event(0ms)) handle(port, *event);
    }
    // Handling events takes time, and items may have fallen due meanwhile.
    now = Clock::now();
    run_due(now);
    const Clock::time_point next = next_wake(now);
    std::unique_lock lock(mutex_);
    // An event that arrived after the wires were drained has left wake_ set, so the wait returns
    // at once instead of sleeping on it.
    wake_cv_.wait_until(lock, next, [&] { return wake_ || stopping_.load(); });
    wake_ = false;
  }
}

void EmulatedSlot::run_due(Clock::time_point now) {
  // Boots come first: they raise the generation, so output queued before the reset is dropped
  // below even if it is due in this same pass.
  if (auto kind = circuit_.poll(now)) boot(*kind, now);
  if (pending_rate_ && now >= pending_rate_->first) {
    set_port1_rate(pending_rate_->second);
    pending_rate_.reset();
  }
  while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
    Scheduled item = std::move(scheduled_.begin()->second);
    scheduled_.erase(scheduled_.begin());
    // Queued before a reset, boot or removal: the module that would have sent it is no longer in
    // that state.
    if (item.generation != generation_) continue;
    // An item is either a rate change or bytes; bytes given along with a rate would not be sent.
    if (item.rate) {
      set_port1_rate(*item.rate);
    } else {
      emit(item.port, item.bytes);
    }
  }
}

Clock::time_point EmulatedSlot::next_wake(Clock::time_point now) const {
  auto next = now + 1s;
  auto consider = [&](std::optional<Clock::time_point> when) {
    // Overdue times are raised to now. A deadline 20 ms ago gives no wait, while one 3 s ahead
    // leaves the 1 s cap in force.
    if (when) next = std::min(next, std::max(*when, now));
  };
  consider(circuit_.next_deadline());
  consider(pending_rate_ ? std::optional(pending_rate_->first) : std::nullopt);
  consider(insert_at_);
  consider(scheduled_.empty() ? std::nullopt : std::optional(scheduled_.begin()->first));
  consider(port1_->device_ready_at());
  consider(port2_->device_ready_at());
  return next;
}

void EmulatedSlot::handle(int port, const serial::PipeWire::Event& event) {
  using Kind = serial::PipeWire::Event::Kind;
  switch (event.kind) {
    case Kind::dtr:
    case Kind::rts:
      if (port == 1) on_reset_line(event);  // the reset lines are PORT1's
      return;
    case Kind::baudrate:
      flush_traffic();  // what moved so far moved at the old rate
      host_rate_[port] = event.baudrate;
      note("port" + std::to_string(port) + " host rate " + std::to_string(event.baudrate));
      return;
    case Kind::data:
      to_module_[port] += event.data.size();
      // With the slot empty, bytes are counted as traffic and then dropped.
      if (occupant_) on_data(port, event.data);
      return;
  }
}

void EmulatedSlot::on_reset_line(const serial::PipeWire::Event& event) {
  // the levels as this event left them, not as the wire stands now
  (event.kind == serial::PipeWire::Event::Kind::dtr ? dtr_ : rts_) = event.level;
  // when the host changed them, not when this thread got to it: a busy
  // machine must not turn a download reset into a run reset
  circuit_.set_lines(dtr_, rts_, event.at);
  // The mode check makes a held reset count once, however many line events arrive while it lasts.
  if (circuit_.in_reset() && occupant_ && mode() != Mode::held_in_reset) {
    // Voids output still queued; the boot itself comes later, when run_due() polls the circuit.
    ++generation_;
    pending_rate_.reset();
    set_mode(Mode::held_in_reset);
    note("reset");
  }
}

void EmulatedSlot::on_data(int port, const std::string& data) {
  const Mode current = mode();
  if (port == 1 && current == Mode::rom) {
    // Until it has synced, the ROM follows the host's rate. Afterwards a host that changes rate
    // alone gets garbled data.
    if (!occupant_->rom.synced() && device_rate_ != host_rate_[1]) set_port1_rate(host_rate_[1]);  // autobaud
    const std::string heard = rates_match(1) ? data : garble(data);
    // The watcher gets the same bytes as the ROM, garbled or not, so a SYNC unreadable to the ROM
    // does not count.
    watch_for_sync(heard);
    occupant_->rom.feed(heard);
    return;
  }
  // In the remaining modes (held in reset, dead, empty) the data is ignored.
  if (current == Mode::image || current == Mode::firmware) {
    handle_lines(port, rates_match(port) ? data : garble(data));
  }
}

void EmulatedSlot::watch_for_sync(const std::string& data) {
  Occupant& module = *occupant_;
  if (module.sync_heard) return;
  module.sync_watch.feed(data);
  while (auto frame = module.sync_watch.next_frame()) {
    const auto packet = kavtool::decode_packet(*frame);
    if (packet && packet->direction == kavtool::kRequest && packet->command == kavtool::SYNC) {
      // the station is testing the module, answered or not: the operator waits
      module.sync_heard = true;
      module.resets_without_sync = 0;
      return;
    }
  }
}

void EmulatedSlot::handle_lines(int port, const std::string& data) {
  for (char c : data) {
    if (c != '\r' && c != '\n') {
      // Characters beyond 4096 are dropped, but the shortened line is still handled at its end.
      if (line_[port].size() < 4096) line_[port] += c;
      continue;
    }
    // Empty lines are skipped, so "\r\n" ends one line, not two. Text without an end stays
    // buffered for the next call.
    if (!line_[port].empty()) on_line(port, line_[port]);
    line_[port].clear();
  }
}

void EmulatedSlot::on_line(int port, const std::string& line) {
  Occupant& module = *occupant_;
  if (mode() == Mode::image) {
    if (port != 1) return;
    if (line == "kav_en_retest") {
      // Runs count from 1, because the increment comes before the call.
      const auto lines = rf_self_test(module.spec, ++module.rf_runs);
      note("rf self-test run " + std::to_string(module.rf_runs));
      ModuleSpec unstalled = module.spec;
      unstalled.rf.stall_after = -1;
      // Silence follows if the end flag is not the normal one or if the stall cut lines off. The
      // latter shows by comparison with the same run unstalled, say 12 lines against 40.
      const bool ends_in_silence = module.spec.rf.end_flag != RfSpec::EndFlag::normal ||
                                   rf_self_test(unstalled, module.rf_runs).size() > lines.size();
      tell_observer(common::format_text("rf self-test output: %zu lines, %lld ms apart, %s", lines.size(),
                                        static_cast<long long>(module.spec.rf.line_gap.count()),
                                        ends_in_silence ? "ends in silence" : "ends with its end flag"));
      // The first line also waits one gap: with 10 ms the lines leave at 10, 20 and 30 ms.
      auto at = module.spec.rf.line_gap;
      for (const std::string& text : lines) {
        schedule(1, text, at);
        at += module.spec.rf.line_gap;
      }
      return;
    }
    // A line that is no GPIO command gets neither an answer nor a note.
    if (auto answer = gpio_answer(line, module.spec, module.driven)) {
      note("gpio " + line);
      schedule(1, *answer, 1ms);
    }
    return;
  }
  const FirmwareSpec& firmware = module.spec.firmware;
  if (firmware.silent || (port == 1 ? !firmware.on_port1 : !firmware.on_port2)) return;
  auto it = firmware.commands.find(line);
  note("firmware command " + line);
  std::string answer;
  if (it == firmware.commands.end()) {
    answer = "ERROR\r\n";
  } else {
    // A known command with no answer lines leaves this empty, and emit() then sends nothing.
    for (const std::string& text : it->second) answer += text + "\r\n";
  }
  schedule(port, answer, 1ms);
}

void EmulatedSlot::boot(ResetCircuit::Boot kind, Clock::time_point now) {
  if (!occupant_) return;
  Occupant& module = *occupant_;
  ++generation_;
  pending_rate_.reset();
  line_[1].clear();
  line_[2].clear();
  if (kind == ResetCircuit::Boot::rom) {
    ++module.download_boots;
    // resets that only listen for a boot: the station is done with the module
    if (!module.spec.stay_in && module.resets_without_sync >= spec_.removal_resets) {
      // take_out() destroys the occupant that module refers to, so nothing below may run.
      take_out(now);
      return;
    }
    ++module.resets_without_sync;
    module.sync_heard = false;
    module.sync_watch.reset();
  }
  // Set before the banner, which arrives garbled if the host is at another rate.
  set_port1_rate(module.spec.native_baud());
  const Faults& faults = module.spec.faults;
  // With sync_from_attempt at 3, the first two download boots pass false and the third passes
  // true, unless never_sync is set.
  module.rom.reset(!faults.never_sync && module.download_boots >= faults.sync_from_attempt);
  {
    std::lock_guard lock(mutex_);
    mode_ = kind == ResetCircuit::Boot::rom ? Mode::rom : Mode::firmware;
    started_.reset();
  }
  note(kind == ResetCircuit::Boot::rom ? "boot rom" : "boot firmware");
  emit(1, std::string("\r\nKAV ROM (") + module.spec.family + ")\r\nrst:0x1 (POWERON_RESET),boot:" +
              (kind == ResetCircuit::Boot::rom ? "0x03 (DOWNLOAD_BOOT(UART0))\r\nwaiting for download\r\n"
                                               : "0x13 (SPI_FAST_FLASH_BOOT)\r\n"));
  flush_traffic();  // the banner alone, apart from the exchanges that follow
  if (kind == ResetCircuit::Boot::firmware) boot_firmware();
}

void EmulatedSlot::boot_firmware() {
  Occupant& module = *occupant_;
  const FirmwareSpec& firmware = module.spec.firmware;
  if (firmware.silent) return;
  std::vector<std::string> lines = firmware.boot_lines;
  // The version goes after the first boot line, or stands alone if there are none.
  if (firmware.print_version)
    lines.insert(lines.begin() + std::min<std::size_t>(1, lines.size()), "firmware version: " + firmware.version);
  port2_rate_ = firmware.baud;
  if (firmware.on_port1) schedule(1, {}, firmware.boot_delay, firmware.baud);
  for (int port : {1, 2}) {
    if (port == 1 ? !firmware.on_port1 : !firmware.on_port2) continue;
    // One microsecond after the rate change queued above, so the first line already goes out at
    // the firmware's rate.
    auto at = std::chrono::duration_cast<std::chrono::microseconds>(firmware.boot_delay) + 1us;
    for (const std::string& line : lines) {
      schedule(port, line + "\r\n", at);
      at += 5ms;
    }
  }
}

void EmulatedSlot::start_image(std::uint32_t entry, std::vector<kavtool::ImageSegment> segments) {
  Occupant& module = *occupant_;
  std::size_t bytes = 0;
  for (const auto& segment : segments) bytes += segment.data.size();
  // Size and count are taken before the segments are moved into started_.
  const std::size_t count = segments.size();
  const std::uint32_t base = image_entry_base(module.spec.family);
  // The lower bound is checked first, since the unsigned subtraction would wrap for an entry below
  // the base.
  const bool runs = entry >= base && entry - base < kImageWindow;
  {
    std::lock_guard lock(mutex_);
    mode_ = runs ? Mode::image : Mode::dead;
    started_ = StartedImage{entry, std::move(segments)};
  }
  note(common::format_text("image started at 0x%08x: %zu segments, %zu bytes%s", entry, count, bytes,
                           runs ? "" : ", built for another family: it does not run"));
  if (!runs) return;
  // start-up print at 115200, then the image listens at its command rate
  std::string startup = "\r\nKAV RAM test image (" + module.spec.family + ")\r\n\x01\xfe\r\nram test ready\r\n";
  if (module.spec.faults.startup_bytes > 0) {
    // Whole 19-byte lines are added until the requested size is reached, so 100 bytes become 6
    // lines, 114 bytes.
    std::string filler;
    while (static_cast<int>(filler.size()) < module.spec.faults.startup_bytes) filler += "init step ok ....\r\n";
    startup += filler;
  }
  schedule(1, {}, 1ms, 115200);
  schedule(1, startup, 50ms);
  // Ten bits per byte on the wire: 1152 bytes take 100,000 us. The command rate then follows at 50
  // + 100 + 20 = 170 ms, once the print has left.
  const auto on_line = std::chrono::microseconds(startup.size() * 10'000'000 / 115200);
  schedule(1, {}, 50ms + on_line + 20ms, module.spec.command_baud());
  module.rf_runs = 0;
  module.driven.clear();
}

void EmulatedSlot::insert_next(Clock::time_point) {
  insert_at_.reset();
  if (!more_modules()) return;
  // Wraps round when the queue repeats: with two modules, the fifth insertion takes entry 0 and
  // gets place 5. The check above also rules out an empty queue, and so a division by zero.
  const std::size_t in_queue = next_module_ % spec_.modules.size();
  ModuleSpec module = spec_.modules[in_queue];
  const int place = static_cast<int>(++next_module_);
  // a MAC set after the scenario's default does not follow the place
  const int first_place = static_cast<int>(in_queue + 1);
  // Only a MAC still ending in its queue position is renumbered: one ending 00:01 becomes 00:05 at
  // place 5, and 01:01 at place 257.
  if (module.mac_follows_place && module.mac[4] == static_cast<std::uint8_t>(first_place >> 8) &&
      module.mac[5] == static_cast<std::uint8_t>(first_place)) {
    module.mac[4] = static_cast<std::uint8_t>(place >> 8);
    module.mac[5] = static_cast<std::uint8_t>(place);
  }
  occupant_ = std::make_unique<Occupant>(std::move(module), *host_);
  occupant_->index = place;
  {
    std::lock_guard lock(mutex_);
    current_ = occupant_->spec;
    mode_ = Mode::firmware;  // powered and running its own firmware, quietly
  }
  note("module " + std::to_string(occupant_->index) + " in");
}

void EmulatedSlot::take_out(Clock::time_point now) {
  // Read before the occupant is destroyed, for the note below.
  const int index = occupant_->index;
  occupant_.reset();
  ++generation_;
  {
    std::lock_guard lock(mutex_);
    current_.reset();
    started_.reset();
    mode_ = Mode::empty;
  }
  note("module " + std::to_string(index) + " out");
  // Without a further module insert_at_ stays unset and the slot remains empty.
  if (more_modules()) insert_at_ = now + spec_.insert_pause;
}

bool EmulatedSlot::more_modules() const {
  return next_module_ < spec_.modules.size() || (spec_.repeat && !spec_.modules.empty());
}

void EmulatedSlot::schedule(int port, std::string bytes, std::chrono::microseconds after, std::optional<int> rate) {
  // The current generation is stamped on the item; run_due() sends it only if that has not
  // changed.
  scheduled_.emplace(Clock::now() + after, Scheduled{port, std::move(bytes), rate, generation_});
}

void EmulatedSlot::emit(int port, const std::string& bytes) {
  if (bytes.empty()) return;
  // Counts what the module sent, garbled or not, as garbling keeps the length.
  from_module_[port] += bytes.size();
  (port == 1 ? port1_ : port2_)->device_write(rates_match(port) ? bytes : garble(bytes));
}

void EmulatedSlot::set_port1_rate(int rate) {
  // An unchanged rate leaves no note in the history.
  if (rate == device_rate_) return;
  {
    std::lock_guard lock(mutex_);
    device_rate_ = rate;
  }
  note("rate " + std::to_string(rate));
}

bool EmulatedSlot::rates_match(int port) const {
  const int device = port == 1 ? device_rate_ : port2_rate_;
  // The tolerance is a fraction of the host's rate, so the allowed difference grows with it.
  return std::abs(device - host_rate_[port]) <= kRateTolerance * host_rate_[port];
}

std::string EmulatedSlot::garble(const std::string& bytes) {
  // bits sampled at the wrong rate: a fixed scramble keeps runs repeatable
  std::string out(bytes);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The position counts from the start of each chunk, so the result depends on how the data was
    // split. For 'A' (65) at position 0, 65 * 73 + 41 = 4786, whose low byte 0xB2 becomes 0x17; at
    // position 1 it becomes 0x16.
    out[i] = static_cast<char>((static_cast<unsigned char>(out[i]) * 73 + 41 + i) ^ 0xA5);
  }
  return out;
}

}  // namespace modsim
