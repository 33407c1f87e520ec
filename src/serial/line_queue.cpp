/*
 * Models one direction of a line as a deque of byte runs and changes, each run stamped with the
 * time its first byte starts. No timer runs here: callers pass the time, and due_count() works out
 * from it how many bytes have arrived. Delivered bytes stay in their item, counted by taken, until
 * the item is used up.
 */
#include "serial/line_queue.h"

#include <algorithm>

namespace serial {

void LineQueue::push_data(std::string bytes, Clock::time_point now, Clock::duration byte_time) {
  if (bytes.empty()) return;
  Item item;
  item.bytes = std::move(bytes);
  // Bytes pushed while the line is busy queue behind the earlier ones: if it is busy until 10 ms,
  // a push at 4 ms starts at 10 ms.
  item.start = std::max(now, line_free_at_);
  item.byte_time = byte_time;
  line_free_at_ = item.start + byte_time * static_cast<long>(item.bytes.size());
  pending_bytes_ += item.bytes.size();
  items_.push_back(std::move(item));
}

void LineQueue::push_change(Item::Kind kind, int value, Clock::time_point now) {
  Item item;
  item.kind = kind;
  item.value = value;
  item.start = now;
  items_.push_back(std::move(item));
}

std::size_t LineQueue::due_count(const Item& item, Clock::time_point now) {
  // Unpaced bytes are due at once; this also keeps the division below from dividing by zero.
  if (item.byte_time == Clock::duration::zero()) return item.bytes.size();
  if (now < item.start) return 0;
  const auto arrived = static_cast<std::size_t>((now - item.start) / item.byte_time);
  return std::min(arrived, item.bytes.size());
}

bool LineQueue::front_ready(Clock::time_point now) const {
  if (items_.empty()) return false;
  const Item& item = items_.front();
  if (item.kind != Item::Kind::data) return true;
  if (item.byte_time == Clock::duration::zero()) return true;
  return now >= *ready_at();
}

std::optional<Clock::time_point> LineQueue::ready_at() const {
  if (items_.empty()) return std::nullopt;
  const Item& item = items_.front();
  if (item.kind != Item::Kind::data || item.byte_time == Clock::duration::zero()) return Clock::time_point{};
  const auto next_byte = item.start + item.byte_time * static_cast<long>(item.taken + 1);
  const auto last_byte = item.start + item.byte_time * static_cast<long>(item.bytes.size());
  // At 0.1 ms a byte, a fresh item of 50 is ready at 1.1 ms, but one of 5 at 0.5 ms, since nothing
  // more of it can come.
  return std::min(next_byte + kBatch, last_byte);
}

LineQueue::Item LineQueue::take_front(Clock::time_point now) {
  // The queue must not be empty. A data item with nothing new due gives empty bytes and stays.
  Item& item = items_.front();
  if (item.kind != Item::Kind::data) {
    Item out = std::move(item);
    items_.pop_front();
    return out;
  }
  Item out;
  out.kind = Item::Kind::data;
  const std::size_t due = due_count(item, now);
  out.bytes = item.bytes.substr(item.taken, due - item.taken);
  pending_bytes_ -= due - item.taken;
  item.taken = due;
  if (item.taken == item.bytes.size()) items_.pop_front();
  return out;
}

void LineQueue::take_due_bytes(std::string& out, Clock::time_point now) {
  while (!items_.empty() && items_.front().kind == Item::Kind::data) {
    Item& item = items_.front();
    const std::size_t due = due_count(item, now);
    out.append(item.bytes, item.taken, due - item.taken);
    pending_bytes_ -= due - item.taken;
    item.taken = due;
    if (item.taken < item.bytes.size()) return;
    items_.pop_front();
  }
}

void LineQueue::drop_arrived(Clock::time_point now) {
  std::string ignored;
  take_due_bytes(ignored, now);
}

void LineQueue::drop_in_flight(Clock::time_point now) {
  for (auto it = items_.begin(); it != items_.end();) {
    if (it->kind != Item::Kind::data) {
      ++it;
      continue;
    }
    // Bytes already taken count as kept even if now is early, so taken never exceeds the size.
    const std::size_t kept = std::max(due_count(*it, now), it->taken);
    pending_bytes_ -= it->bytes.size() - kept;
    it->bytes.resize(kept);
    it = it->taken == it->bytes.size() ? items_.erase(it) : it + 1;
  }
  // The dropped bytes no longer occupy the line, so the next push can start at once.
  line_free_at_ = std::min(line_free_at_, now);
}

}  // namespace serial
