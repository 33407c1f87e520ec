/*
 * Runs blocking port calls on one owner thread while letting another thread close the port in the
 * middle of them. The blocking calls count themselves with a Call, check the port through
 * ensure_open and then go to the backend's virtual methods. A foreign close only sets flags and
 * interrupts; the owner does the backend_close at its next check. Received bytes gather in input_,
 * from which read and readline take their share.
 */
#include "serial/serial_port.h"

namespace serial {

using Clock = std::chrono::steady_clock;

// The owner inside a call, for a destruction on another thread to wait for.
class SerialPort::Call {
 public:
  explicit Call(SerialPort& port) : port_(port) {
    std::lock_guard lock(port_.calls_mutex_);
    ++port_.calls_;
  }
  ~Call() {
    std::lock_guard lock(port_.calls_mutex_);
    --port_.calls_;
    // Notified with the lock still held, so the waiting destructor cannot see zero and destroy
    // calls_done_ before notify_all has returned.
    port_.calls_done_.notify_all();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  SerialPort& port_;
};

SerialPort::SerialPort(std::string name, int baudrate) : name_(std::move(name)), baudrate_(baudrate) {}

void SerialPort::open() {
  const Call call(*this);
  {
    std::lock_guard lock(owner_mutex_);
    // An earlier foreign close may still await its backend_close, which has to run before the
    // backend is opened again.
    if (close_requested_) finish_foreign_close();
    if (open_) return;
    owner_ = std::this_thread::get_id();
    // Open from here on, so that a close from another thread can cut a slow
    // opening (a network connect) short.
    open_ = true;
  }
  try {
    backend_open();
  } catch (...) {
    std::lock_guard lock(owner_mutex_);
    // No backend_close follows a failed backend_open, so a backend must undo its own partial
    // opening.
    open_ = false;
    close_requested_ = false;
    throw;
  }
  if (close_requested_) {
    std::lock_guard lock(owner_mutex_);
    finish_foreign_close();
    fail("port is closed");
  }
}

void SerialPort::close() {
  const Call call(*this);
  std::lock_guard lock(owner_mutex_);
  // Before the first open, owner_ matches no running thread, so the call takes the foreign path
  // and returns there as not open.
  if (std::this_thread::get_id() == owner_) {
    if (close_requested_) {
      finish_foreign_close();
    } else if (open_) {
      open_ = false;
      input_.clear();
      backend_close();
    }
    return;
  }
  if (!open_) return;
  // Another thread may be inside the backend right now: only mark the port
  // closed and wake it; the owner does the real close.
  open_ = false;
  close_requested_ = true;
  // Comes after the flag: a woken backend looks at close_requested() and would go back to waiting
  // if it were not set yet.
  backend_interrupt();
}

// Must run in the derived destructor, because the backend overrides are gone once the base
// destructor runs.
void SerialPort::close_in_destructor() {
  bool foreign = false;
  {
    std::lock_guard lock(owner_mutex_);
    foreign = std::this_thread::get_id() != owner_;
  }
  if (foreign) {
    close();
    std::unique_lock lock(calls_mutex_);
    calls_done_.wait(lock, [this] { return calls_ == 0; });
  }
  // Still set when the owner was idle or left without another check; nobody else would do the
  // close then.
  if (open_ || close_requested_) {
    open_ = false;
    close_requested_ = false;
    backend_close();
  }
}

void SerialPort::finish_foreign_close() {
  input_.clear();
  backend_close();
  close_requested_ = false;
}

void SerialPort::ensure_open() {
  if (open_) return;
  if (close_requested_) {
    // The lock also waits for the closing thread to leave backend_interrupt, so backend_close
    // cannot run underneath it.
    std::lock_guard lock(owner_mutex_);
    if (close_requested_) finish_foreign_close();
  }
  fail("port is closed");
}

void SerialPort::fail(const std::string& what) const {
  throw SerialError(what + ": " + name_);
}

void SerialPort::fail_open(const std::string& reason) const {
  throw PortOpenError("could not open port " + name_ + ": " + reason);
}

void SerialPort::set_baudrate(int rate) {
  const Call call(*this);
  if (rate <= 0) throw SerialError("invalid baud rate " + std::to_string(rate) + ": " + name_);
  // The backend goes first, so a rate it rejects by throwing is not stored.
  if (open_) backend_set_baudrate(rate);
  baudrate_ = rate;
}

template <typename Done>
void SerialPort::receive_until(Done done) {
  ensure_open();
  const auto deadline = Clock::now() + timeout_;
  while (!done()) {
    // Rounded up, so 0.4 ms left waits 1 ms instead of ending early. At zero or below, one last
    // receive without waiting still collects what is there.
    const auto left = std::chrono::ceil<Millis>(deadline - Clock::now());
    backend_receive(std::max(left, Millis{0}));
    ensure_open();
    if (left <= Millis{0}) break;
  }
}

std::string SerialPort::read(std::size_t n) {
  const Call call(*this);
  receive_until([&] { return input_.size() >= n; });
  std::string out = input_.substr(0, n);
  input_.erase(0, out.size());
  return out;
}

std::string SerialPort::readline(std::size_t max_bytes) {
  const Call call(*this);
  receive_until([&] { return input_.find('\n') != std::string::npos || input_.size() >= max_bytes; });
  const auto end = input_.find('\n');
  // With "OK\r\nAB" buffered, the LF is at 3, so four bytes go out and "AB" stays; with max_bytes
  // 2 only "OK" goes out.
  std::string out = input_.substr(0, std::min(end == std::string::npos ? input_.size() : end + 1, max_bytes));
  input_.erase(0, out.size());
  return out;
}

void SerialPort::write(std::string_view bytes) {
  const Call call(*this);
  ensure_open();
  backend_write(bytes);
  // Checked again, so a write cut short by a foreign close throws instead of passing for complete.
  ensure_open();
}

void SerialPort::flush() {
  const Call call(*this);
  ensure_open();
  backend_flush();
  ensure_open();
}

void SerialPort::reset_input_buffer() {
  const Call call(*this);
  ensure_open();
  input_.clear();
  backend_discard_input();
}

void SerialPort::reset_output_buffer() {
  const Call call(*this);
  ensure_open();
  backend_discard_output();
}

void SerialPort::set_dtr(bool on) {
  const Call call(*this);
  ensure_open();
  backend_set_dtr(on);
}

void SerialPort::set_rts(bool on) {
  const Call call(*this);
  ensure_open();
  backend_set_rts(on);
}

void SerialPort::set_dtr_rts(bool dtr, bool rts) {
  const Call call(*this);
  ensure_open();
  backend_set_dtr_rts(dtr, rts);
}

}  // namespace serial
