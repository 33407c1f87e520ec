/*
 * Carries bytes and line changes between a host and an emulated device through two queues guarded
 * by one mutex. Host calls put data, DTR, RTS and rate changes into to_device_, and next_event
 * hands them out one at a time; device_write fills to_host_, which host_receive and host_take
 * empty. Each side sleeps on its own condition variable until the front item is due or a deadline
 * passes. Notifications run after mutex_ is released, so a callback can ask device_ready_at, for
 * example, without a deadlock.
 */
#include "serial/pipe_wire.h"

namespace serial {

namespace {

// Keeps the front part that fits and loses the tail: with 2,097,150 of 2,097,152 bytes held, a
// 5-byte write keeps 2. Comparing before subtracting stops the unsigned difference from wrapping
// when the buffer is full.
std::string_view within_buffer(const LineQueue& queue, std::string_view bytes) {
  const std::size_t held = queue.pending_bytes();
  return bytes.substr(0, held < PipeWire::kLineBuffer ? PipeWire::kLineBuffer - held : 0);
}

}  // namespace

PipeWire::PipeWire(bool paced, int baudrate) : paced_(paced), baudrate_(baudrate) {}

Clock::duration PipeWire::byte_time_locked() const {
  if (!paced_ || baudrate_ <= 0) return Clock::duration::zero();
  // Ten bits a byte, in nanoseconds: 115200 baud gives 86,805 ns.
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000LL / baudrate_));
}

std::optional<PipeWire::Event> PipeWire::next_event(Millis timeout) {
  std::unique_lock lock(mutex_);
  const auto deadline = Clock::now() + timeout;
  // Shutdown is tested before the queue, so events still queued at that moment are not delivered.
  while (!device_shut_down_) {
    const auto now = Clock::now();
    if (to_device_.front_ready(now)) {
      LineQueue::Item item = to_device_.take_front(now);
      Event event;
      event.at = item.start;
      switch (item.kind) {
        case LineQueue::Item::Kind::data:
          event.data = std::move(item.bytes);
          break;
        case LineQueue::Item::Kind::dtr:
          event.kind = Event::Kind::dtr;
          event.level = item.value != 0;
          break;
        case LineQueue::Item::Kind::rts:
          event.kind = Event::Kind::rts;
          event.level = item.value != 0;
          break;
        case LineQueue::Item::Kind::baudrate:
          event.kind = Event::Kind::baudrate;
          event.baudrate = item.value;
          break;
      }
      return event;
    }
    // The queue is looked at first, so a zero timeout still takes an event that is already due.
    if (now >= deadline) return std::nullopt;
    const auto ready = to_device_.ready_at();
    device_cv_.wait_until(lock, ready ? std::min(*ready, deadline) : deadline);
  }
  return std::nullopt;
}

void PipeWire::device_write(std::string_view bytes) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    if (!host_attached_ || bytes.empty()) return;
    to_host_.push_data(std::string(within_buffer(to_host_, bytes)), Clock::now(), byte_time_locked());
    notify = host_notify_;
  }
  host_cv_.notify_all();
  if (notify) notify();
}

// Call this only after releasing mutex_, since the callback may take it through device_ready_at.
// The callback must not call set_device_notify, which locks the mutex held here.
void PipeWire::wake_device() {
  device_cv_.notify_all();
  std::lock_guard lock(device_notify_mutex_);
  if (device_notify_) device_notify_();
}

void PipeWire::set_device_notify(std::function<void()> notify) {
  std::lock_guard lock(device_notify_mutex_);
  device_notify_ = std::move(notify);
}

std::optional<Clock::time_point> PipeWire::device_ready_at() const {
  std::lock_guard lock(mutex_);
  return to_device_.ready_at();
}

void PipeWire::shutdown_device() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so next_event cannot test the flag and then fall asleep past the
    // wake-up.
    device_shut_down_ = true;
  }
  wake_device();
}

int PipeWire::baudrate() const {
  std::lock_guard lock(mutex_);
  return baudrate_;
}

bool PipeWire::dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}

bool PipeWire::rts() const {
  std::lock_guard lock(mutex_);
  return rts_;
}

bool PipeWire::host_attached() const {
  std::lock_guard lock(mutex_);
  return host_attached_;
}

bool PipeWire::paced() const {
  std::lock_guard lock(mutex_);
  return paced_;
}

void PipeWire::set_paced(bool paced) {
  std::lock_guard lock(mutex_);
  paced_ = paced;
}

bool PipeWire::attach_host(int baudrate) {
  {
    std::lock_guard lock(mutex_);
    if (host_attached_) return false;
    host_attached_ = true;
    // An interrupt left from the last session would make host_receive return at once. to_device_
    // is not cleared, so what an earlier host sent can still reach the device.
    host_interrupted_ = false;
    to_host_.clear();
    if (baudrate != baudrate_) {
      baudrate_ = baudrate;
      to_device_.push_change(LineQueue::Item::Kind::baudrate, baudrate, Clock::now());
    }
  }
  wake_device();
  return true;
}

void PipeWire::detach_host() {
  {
    std::lock_guard lock(mutex_);
    host_attached_ = false;
    to_host_.clear();
  }
  host_cv_.notify_all();
}

void PipeWire::host_write(std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    to_device_.push_data(std::string(within_buffer(to_device_, bytes)), Clock::now(), byte_time_locked());
  }
  wake_device();
}

void PipeWire::host_set_baudrate(int rate) {
  {
    std::lock_guard lock(mutex_);
    if (rate == baudrate_) return;
    baudrate_ = rate;
    to_device_.push_change(LineQueue::Item::Kind::baudrate, rate, Clock::now());
  }
  wake_device();
}

void PipeWire::host_set_dtr(bool on) {
  {
    std::lock_guard lock(mutex_);
    // Unlike a rate, a level is queued even when it has not changed. dtr() shows it at once,
    // before the device takes the event.
    dtr_ = on;
    to_device_.push_change(LineQueue::Item::Kind::dtr, on, Clock::now());
  }
  wake_device();
}

void PipeWire::host_set_rts(bool on) {
  {
    std::lock_guard lock(mutex_);
    rts_ = on;
    to_device_.push_change(LineQueue::Item::Kind::rts, on, Clock::now());
  }
  wake_device();
}

void PipeWire::host_discard_input() {
  std::lock_guard lock(mutex_);
  to_host_.drop_arrived(Clock::now());
}

void PipeWire::host_discard_output() {
  std::lock_guard lock(mutex_);
  to_device_.drop_in_flight(Clock::now());
}

void PipeWire::host_receive(std::string& out, Millis wait) {
  std::unique_lock lock(mutex_);
  const auto deadline = Clock::now() + wait;
  while (true) {
    const auto now = Clock::now();
    // The deadline and an interrupt end the wait too, so `out` may gain nothing.
    if (to_host_.front_ready(now) || now >= deadline || host_interrupted_) {
      to_host_.take_due_bytes(out, now);
      return;
    }
    const auto ready = to_host_.ready_at();
    host_cv_.wait_until(lock, ready ? std::min(*ready, deadline) : deadline);
  }
}

std::optional<Clock::time_point> PipeWire::host_take(std::string& out) {
  std::lock_guard lock(mutex_);
  to_host_.take_due_bytes(out, Clock::now());
  return to_host_.ready_at();
}

void PipeWire::host_drain() {
  std::unique_lock lock(mutex_);
  // The end time is fixed before the sleep. The predicate keeps device_write's notifications on
  // the same condition variable from ending the wait early.
  host_cv_.wait_until(lock, to_device_.line_free_at(), [&] { return host_interrupted_; });
}

void PipeWire::host_interrupt() {
  {
    std::lock_guard lock(mutex_);
    host_interrupted_ = true;
  }
  host_cv_.notify_all();
}

void PipeWire::set_host_notify(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  host_notify_ = std::move(notify);
}

std::size_t PipeWire::host_pending() const {
  std::lock_guard lock(mutex_);
  return to_host_.pending_bytes();
}

std::size_t PipeWire::device_pending() const {
  std::lock_guard lock(mutex_);
  return to_device_.pending_bytes();
}

}  // namespace serial
