/*
 * Drives the queue with made-up times counted from t0, so no test sleeps and the results are
 * exact. Bytes and line changes share one queue, and each byte is due one byte time after the one
 * before it.
 */
#include "serial/line_queue.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using serial::Clock;
using serial::LineQueue;

TEST(LineQueue, PacedBytesArriveOneByteTimeApartAfterTheLineIsFree) {
  LineQueue queue;
  const auto t0 = Clock::now();
  queue.push_data("abcd", t0, 1ms);
  queue.push_data("ef", t0, 1ms);  // starts when "abcd" is through
  EXPECT_EQ(queue.line_free_at(), t0 + 6ms);
  std::string out;
  // At 2.5 ms "a" (due at 1 ms) and "b" (2 ms) are through, while "c" is due at 3 ms.
  queue.take_due_bytes(out, t0 + 2500us);
  EXPECT_EQ(out, "ab");
  queue.take_due_bytes(out, t0 + 5ms);
  EXPECT_EQ(out, "abcde");
  ASSERT_TRUE(queue.ready_at());
  EXPECT_EQ(*queue.ready_at(), t0 + 6ms);
  queue.take_due_bytes(out, t0 + 1s);
  EXPECT_EQ(out, "abcdef");
  EXPECT_TRUE(queue.empty());
}

TEST(LineQueue, ChangesWaitForTheBytesBeforeThem) {
  LineQueue queue;
  const auto t0 = Clock::now();
  queue.push_data("ab", t0, 1ms);
  queue.push_change(LineQueue::Item::Kind::dtr, 1, t0);
  EXPECT_FALSE(queue.front_ready(t0 + 500us));
  EXPECT_EQ(queue.take_front(t0 + 2ms).bytes, "ab");
  EXPECT_TRUE(queue.front_ready(t0 + 2ms));
  EXPECT_EQ(queue.take_front(t0 + 2ms).kind, LineQueue::Item::Kind::dtr);
}

TEST(LineQueue, DropsArrivedOrInFlightBytes) {
  LineQueue queue;
  const auto t0 = Clock::now();
  queue.push_data("abcdef", t0, 1ms);
  // At 2 ms "a" and "b" have arrived and go. At 4 ms "e" and "f" are still on their way and go,
  // which leaves "cd".
  queue.drop_arrived(t0 + 2ms);
  queue.drop_in_flight(t0 + 4ms);
  std::string out;
  queue.take_due_bytes(out, t0 + 1s);
  EXPECT_EQ(out, "cd");
  queue.push_data("x", t0 + 5ms, 1ms);  // the line is free again at once
  EXPECT_EQ(queue.line_free_at(), t0 + 6ms);
}

}  // namespace
