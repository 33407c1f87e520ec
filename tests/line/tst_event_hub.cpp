#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "line/event_hub.h"

namespace {

using namespace std::chrono_literals;

TEST(EventHub, EveryClientGetsEachEventInOrder) {
  line::EventHub hub(4, 8);
  auto a = hub.join(), b = hub.join();
  hub.publish("one");
  hub.publish("two");
  EXPECT_EQ(a->take(0ms), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(b->take(0ms), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(a->take(0ms), std::vector<std::string>{});  // a time-out: nothing new, still open
}

TEST(EventHub, AWaitingClientWakesAtAnEvent) {
  line::EventHub hub(1, 8);
  auto client = hub.join();
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    hub.publish("change");
  });
  const auto start = std::chrono::steady_clock::now();
  const auto events = client->take(10s);
  later.join();
  EXPECT_EQ(events, std::vector<std::string>{"change"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(EventHub, AClientThatFallsBehindIsDroppedAndFreesItsPlace) {
  line::EventHub hub(2, 3);
  auto slow = hub.join(), reader = hub.join();
  EXPECT_EQ(hub.join(), nullptr);  // the cap
  for (int i = 0; i < 3; ++i) hub.publish("e" + std::to_string(i));
  EXPECT_EQ(reader->take(0ms)->size(), 3u);
  hub.publish("e3");  // slow's queue is full: it goes, the reader stays
  EXPECT_FALSE(slow->take(0ms));
  EXPECT_EQ(hub.clients(), 1u);
  EXPECT_EQ(reader->take(0ms), std::vector<std::string>{"e3"});
  EXPECT_NE(hub.join(), nullptr);
}

TEST(EventHub, LeavingAndClosingEndTheStreams) {
  line::EventHub hub(2, 8);
  auto a = hub.join(), b = hub.join();
  hub.leave(a);
  EXPECT_FALSE(a->take(0ms));
  EXPECT_EQ(hub.clients(), 1u);
  std::thread closing([&] {
    std::this_thread::sleep_for(50ms);
    hub.close();
  });
  EXPECT_FALSE(b->take(10s));  // a waiting stream ends at once
  closing.join();
  EXPECT_EQ(hub.join(), nullptr);
}

}  // namespace
