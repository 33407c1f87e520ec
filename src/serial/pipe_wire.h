#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "serial/line_queue.h"
#include "serial/serial_port.h"

namespace serial {

// An in-process serial line between a host port (PipePort, or the RFC 2217
// server on behalf of its client) and an emulated device. The device end sees
// the host's bytes, DTR/RTS and rate changes as one ordered stream of events
// and writes bytes back. Optional pacing moves bytes at the line rate (10 bits
// a byte at the host's current rate) both ways. Thread-safe throughout.
class PipeWire {
 public:
  struct Event {
    enum class Kind { data, dtr, rts, baudrate };
    Kind kind = Kind::data;
    std::string data;
    bool level = false;    // dtr, rts
    int baudrate = 0;      // baudrate
    Clock::time_point at;  // when the host made a change (dtr, rts, baudrate)
  };

  // Bytes each way that the far end has not taken yet, on their way or
  // arrived; more are lost, as a UART loses what overflows its buffer. Holds
  // the longest burst the emulator writes at once (a 1 MiB start-up print).
  static constexpr std::size_t kLineBuffer = 2u << 20;

  explicit PipeWire(bool paced = false, int baudrate = 115200);

  // ---- device end ----
  // The next event from the host, waiting up to `timeout`; nothing on
  // time-out or once the device end is shut down.
  std::optional<Event> next_event(Millis timeout);
  // Bytes to the host; lost while no host has the port open and beyond
  // kLineBuffer.
  void device_write(std::string_view bytes);
  // Makes next_event return nothing from now on (the device is going away).
  void shutdown_device();
  // Called, without the wire's lock, whenever the host side adds an event;
  // with device_ready_at() a device can wait on several lines at once.
  void set_device_notify(std::function<void()> notify);
  // When the next event can be taken: now or later (paced bytes on their
  // way); nothing when none is pending.
  std::optional<Clock::time_point> device_ready_at() const;
  int baudrate() const;
  bool dtr() const;
  bool rts() const;
  bool host_attached() const;
  bool paced() const;
  void set_paced(bool paced);

  // ---- host side ----
  // False when another host has the line already.
  bool attach_host(int baudrate);
  void detach_host();
  // Bytes to the device; beyond kLineBuffer they are lost.
  void host_write(std::string_view bytes);
  void host_set_baudrate(int rate);
  void host_set_dtr(bool on);
  void host_set_rts(bool on);
  // Drops bytes that have reached the host / host bytes still on their way.
  void host_discard_input();
  void host_discard_output();
  // Appends the bytes that have arrived, waiting up to `wait` for the first.
  void host_receive(std::string& out, Millis wait);
  // Appends the bytes that have arrived without waiting; says when more will
  // have arrived if some are still on their way.
  std::optional<Clock::time_point> host_take(std::string& out);
  // Waits until every byte the host wrote has gone over the line.
  void host_drain();
  // Wakes host_receive and host_drain at once, until the next attach.
  void host_interrupt();
  // Called, without the wire's lock, after the device wrote bytes.
  void set_host_notify(std::function<void()> notify);
  // Bytes the host has not received yet / the device has not taken yet.
  std::size_t host_pending() const;
  std::size_t device_pending() const;

 private:
  Clock::duration byte_time_locked() const;
  // Wakes a device waiting in next_event or through its notification.
  void wake_device();

  mutable std::mutex mutex_;  // guards every member below
  std::condition_variable device_cv_;
  std::condition_variable host_cv_;
  LineQueue to_device_;
  LineQueue to_host_;
  bool paced_;
  int baudrate_;
  bool dtr_ = false;
  bool rts_ = false;
  bool host_attached_ = false;
  bool host_interrupted_ = false;
  bool device_shut_down_ = false;
  std::function<void()> host_notify_;
  // Held while the device's notify runs and while it is replaced, so that
  // once set_device_notify returns the old one runs no more: its owner may
  // be gone.
  std::mutex device_notify_mutex_;
  std::function<void()> device_notify_;  // guarded by device_notify_mutex_
};

}  // namespace serial
