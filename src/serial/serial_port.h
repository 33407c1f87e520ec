#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "serial/serial_error.h"

namespace serial {

using Millis = std::chrono::milliseconds;

// A serial port with a classic blocking API. One thread owns it (the one that
// opened it) and makes every call but one: close() is safe from any thread,
// also while the owner is blocked in a read, which then fails with a
// SerialError within 50 ms. The port can be opened again by its owner.
// Destroyed on another thread while the owner is inside a call, it closes as
// close() does and waits until the owner has done the close and left.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  const std::string& name() const { return name_; }

  // Opens at baudrate(); the calling thread becomes the owner.
  void open();
  void close();
  bool is_open() const { return open_; }

  int baudrate() const { return baudrate_; }
  // Stored while closed, applied at once while open.
  void set_baudrate(int rate);
  Millis timeout() const { return timeout_; }
  // The read time-out; 0 makes reads return what is buffered at once.
  void set_timeout(Millis timeout) { timeout_ = timeout; }

  // Returns when n bytes have arrived or the time-out has passed.
  std::string read(std::size_t n);
  // Up to and including the next LF, or what arrived within the time-out;
  // at most max_bytes.
  std::string readline(std::size_t max_bytes = std::string::npos);
  void write(std::string_view bytes);
  // Waits until everything written is sent.
  void flush();
  void reset_input_buffer();
  void reset_output_buffer();
  void set_dtr(bool on);
  void set_rts(bool on);
  // Both lines as one step of a reset: a backend that waits for each change
  // sends both before it waits, so the module never sits in the state
  // between them for long.
  void set_dtr_rts(bool dtr, bool rts);

 protected:
  SerialPort(std::string name, int baudrate);

  // The backend, called on the owner thread with the port open (backend_open
  // and backend_close excepted). Failures throw via fail().
  virtual void backend_open() = 0;
  virtual void backend_close() = 0;
  // Appends newly arrived bytes to input_, waiting up to `wait` for the
  // first; returns early when close_requested() turns true. A wait of 0 only
  // collects what is already there.
  virtual void backend_receive(Millis wait) = 0;
  virtual void backend_write(std::string_view bytes) = 0;
  virtual void backend_flush() = 0;
  virtual void backend_set_baudrate(int rate) = 0;
  virtual void backend_discard_input() = 0;
  virtual void backend_discard_output() = 0;
  virtual void backend_set_dtr(bool on) = 0;
  virtual void backend_set_rts(bool on) = 0;
  virtual void backend_set_dtr_rts(bool dtr, bool rts) {
    backend_set_dtr(dtr);
    backend_set_rts(rts);
  }
  // Called by a closing thread that is not the owner: make a blocked
  // backend_receive or backend_flush return soon.
  virtual void backend_interrupt() {}

  // For derived destructors: the real close, when still open, done by the
  // owner when it is inside a call.
  void close_in_destructor();

  bool close_requested() const { return close_requested_; }
  // "<what>: <port>"
  [[noreturn]] void fail(const std::string& what) const;
  // PortOpenError "could not open port <port>: <reason>"
  [[noreturn]] void fail_open(const std::string& reason) const;

  // Received bytes not yet read; owner thread only.
  std::string input_;

  // Longest single wait of a backend on a device that a foreign close cannot
  // wake directly.
  static constexpr Millis kWaitSlice{20};

 private:
  class Call;

  // Makes the port usable for a call: throws when closed, and finishes a
  // close that another thread asked for.
  void ensure_open();
  void finish_foreign_close();
  template <typename Done>
  void receive_until(Done done);

  const std::string name_;
  std::atomic<int> baudrate_;
  Millis timeout_{1000};
  std::atomic<bool> open_{false};
  std::atomic<bool> close_requested_{false};
  mutable std::mutex owner_mutex_;  // guards owner_ and the open/close hand-over
  std::thread::id owner_;
  std::mutex calls_mutex_;  // guards calls_
  std::condition_variable calls_done_;
  int calls_ = 0;  // the owner's calls in progress
};

}  // namespace serial
