// The broker away at the start, gone in the middle of a stream, and the
// sender itself restarted: nothing is lost, the order holds.
#include <gtest/gtest.h>

#include <thread>

#include "cfx_broker_fixture.h"
#include "support/print_capture.h"
#include "support/timing.h"
#include "test_envelopes.h"

namespace {

using namespace std::chrono_literals;
using cfx::Outbox;
using cfxtest::broker;
using cfxtest::BrokerTest;

using SenderOutage = BrokerTest;

TEST_F(SenderOutage, ABrokerDownAtTheStartGetsEverythingOnceItIsUp) {
  broker().stop();
  Outbox outbox(tmp_.path() / "outbox", 1u << 30);
  for (int n = 1; n <= 20; ++n) put(outbox, n);
  testsupport::PrintCapture console;
  auto sender = make_sender(outbox);
  // The sender must have failed once before message 21 goes in, so that the wake below reaches it
  // while it is already retrying.
  ASSERT_TRUE(link_.wait_for(false, testsupport::within(10s)));
  put(outbox, 21);
  sender->wake();
  std::this_thread::sleep_for(1s);  // some attempts with back-off
  // Twenty put before the sender existed and one after it: a failed attempt takes nothing out of
  // the outbox.
  EXPECT_EQ(outbox.size(), 21u);

  broker().start();
  ASSERT_TRUE(sender->wait_idle(testsupport::within(30s)));
  EXPECT_EQ(first_arrivals(wait_for_mine(21, 20s)), expected_ids(1, 21));
  const auto events = link_.events();
  // A second of failed attempts still gives one event down and one up, since the link is told on a
  // change and not per attempt.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].first);
  EXPECT_TRUE(events[1].first);
  const std::string text = console.text();
  EXPECT_EQ(text, "CFX broker unreachable: " + events[0].second + "; the messages wait in " +
                      (tmp_.path() / "outbox").string() + "\nCFX broker reachable again: " + broker().url() + "\n");
}

TEST_F(SenderOutage, ABrokerStoppedInTheMiddleOfAStreamLosesNothing) {
  Outbox outbox(tmp_.path() / "outbox", 1u << 30);
  auto sender = make_sender(outbox);
  constexpr int kCount = 400;
  // Declared after the outbox and the sender it refers to: if an ASSERT leaves the case early, the
  // jthread joins in its destructor before either of them is destroyed.
  std::jthread slot([&] {
    for (int n = 1; n <= kCount; ++n) {
      put(outbox, n);
      sender->wake();
      std::this_thread::sleep_for(5ms);
    }
  });
  ASSERT_TRUE(wait_for_mine(50, 20s).size() >= 50);
  broker().stop();
  broker().start();
  // Joined before wait_idle, as the outbox can run empty between two puts, and idle would then not
  // mean that all 400 were in.
  slot.join();
  ASSERT_TRUE(sender->wait_idle(testsupport::within(30s)));

  const auto consumed = wait_for_mine(kCount, 30s);
  // duplicates are allowed (same UniqueID), losses and reordering are not
  EXPECT_EQ(first_arrivals(consumed), expected_ids(1, kCount));
  const auto events = link_.events();
  // Up, down and up again are the least; further changes around the restart are allowed, so only
  // the second and the last are pinned.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[1].first, false);
  EXPECT_EQ(events.back().first, true);
}

TEST_F(SenderOutage, TheOutboxOutlivesTheSender) {
  broker().stop();
  {
    Outbox outbox(tmp_.path() / "outbox", 1u << 30);
    for (int n = 1; n <= 10; ++n) put(outbox, n);
    auto sender = make_sender(outbox);
    ASSERT_TRUE(link_.wait_for(false, testsupport::within(10s)));
    const auto before = std::chrono::steady_clock::now();
    sender->stop(2s);
    EXPECT_LT(std::chrono::steady_clock::now() - before, testsupport::within(2s));
    EXPECT_EQ(outbox.size(), 10u);
  }
  broker().start();
  // Opened on the same directory once the inner scope has closed the first outbox; messages 1 to
  // 10 are what that one left and must go out ahead of 11 to 15.
  Outbox outbox(tmp_.path() / "outbox", 1u << 30);
  for (int n = 11; n <= 15; ++n) put(outbox, n);
  auto sender = make_sender(outbox);
  ASSERT_TRUE(sender->wait_idle(testsupport::within(20s)));
  EXPECT_EQ(first_arrivals(wait_for_mine(15, 20s)), expected_ids(1, 15));
}

TEST_F(SenderOutage, AcceptedMessagesWaitInTheBrokerAcrossItsRestart) {
  consumer_.reset();  // nobody takes them before the restart
  Outbox outbox(tmp_.path() / "outbox", 1u << 30);
  for (int n = 1; n <= 5; ++n) put(outbox, n);
  auto sender = make_sender(outbox);
  ASSERT_TRUE(sender->wait_idle(testsupport::within(20s)));
  // With the sender stopped nothing can be sent again, so what the new consumer gets has come
  // through the broker's restart.
  sender->stop();
  broker().stop();
  broker().start();
  consumer_ = std::make_unique<testsupport::CfxConsumer>(broker().url());
  EXPECT_EQ(first_arrivals(wait_for_mine(5, 20s)), expected_ids(1, 5));
}

}  // namespace
