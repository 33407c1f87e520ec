#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>

namespace serial {

using Clock = std::chrono::steady_clock;

// What travels one way over a line: bytes, and (host to device only) line and
// rate changes, strictly in order. With pacing each byte arrives 10 bit times
// after the one before it, at the rate it was written at.
class LineQueue {
 public:
  struct Item {
    enum class Kind { data, dtr, rts, baudrate };
    Kind kind = Kind::data;
    std::string bytes;            // data
    std::size_t taken = 0;        // data bytes already delivered
    Clock::time_point start;      // data: when it starts on the line; a change: when made
    Clock::duration byte_time{};  // 0: unpaced
    int value = 0;                // level of dtr/rts, or the rate
  };

  // Bytes that arrive with the time a reader waits for more after the first
  // one is there, as a USB serial adapter batches them.
  static constexpr Clock::duration kBatch = std::chrono::milliseconds(1);

  void push_data(std::string bytes, Clock::time_point now, Clock::duration byte_time);
  void push_change(Item::Kind kind, int value, Clock::time_point now);

  // Whether the front item can be taken now, and if not, when it can.
  bool front_ready(Clock::time_point now) const;
  std::optional<Clock::time_point> ready_at() const;
  const Item* front() const { return items_.empty() ? nullptr : &items_.front(); }
  // Takes the due bytes of a data item at the front (or the whole change).
  Item take_front(Clock::time_point now);
  // Moves every due data byte into out; stops at a change.
  void take_due_bytes(std::string& out, Clock::time_point now);

  // Discards bytes that have arrived / that are still on their way.
  void drop_arrived(Clock::time_point now);
  void drop_in_flight(Clock::time_point now);
  void clear() {
    items_.clear();
    pending_bytes_ = 0;
  }
  bool empty() const { return items_.empty(); }
  // Data bytes pushed and not yet taken or dropped.
  std::size_t pending_bytes() const { return pending_bytes_; }
  // When the last byte pushed has gone over the line.
  Clock::time_point line_free_at() const { return line_free_at_; }

 private:
  static std::size_t due_count(const Item& item, Clock::time_point now);

  std::deque<Item> items_;
  Clock::time_point line_free_at_{};
  std::size_t pending_bytes_ = 0;
};

}  // namespace serial
