// The sender against a real RabbitMQ, read back by an independent consumer:
// what a message carries, a login the broker refuses, and files that are no
// message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "cfx_broker_fixture.h"
#include "support/print_capture.h"
#include "support/timing.h"
#include "test_envelopes.h"

namespace {

using namespace std::chrono_literals;
using cfx::MessageKind;
using cfx::Outbox;
using cfxtest::BrokerTest;

using AmqpSender = BrokerTest;

// Puts 30 messages of mixed kinds, lets the sender empty the outbox, then compares what the
// consumer read with the bodies as they stood before sending. The last put then tests the wake on
// a sender that has gone idle.
TEST_F(AmqpSender, MessagesArriveInOrderAsOneDataSectionWithCfxProperties) {
  Outbox outbox(tmp_.path() / "outbox", 1u << 30);
  const std::vector<MessageKind> kinds{MessageKind::station, MessageKind::test, MessageKind::heartbeat};
  // n % 3 picks the kind: 1 gives a test message, 2 a heartbeat, 3 a station message, and so on
  // round. The ids are expected by number, so a kind that overtook another would show.
  for (int n = 1; n <= 30; ++n) put(outbox, n, kinds[static_cast<std::size_t>(n) % kinds.size()]);
  // Taken before the sender exists, because accepted messages leave the outbox and nothing would
  // be left to compare with.
  const auto bodies = outbox.next(0, 100);
  auto sender = make_sender(outbox);
  ASSERT_TRUE(sender->wait_idle(testsupport::within(20s)));

  const auto consumed = wait_for_mine(30, 20s);
  // An assert, because the loop below indexes consumed[i] and pairs it with bodies[i].
  ASSERT_EQ(first_arrivals(consumed), expected_ids(1, 30));
  for (std::size_t i = 0; i < 30; ++i) {
    const auto& message = consumed[i];
    SCOPED_TRACE(message.dump());
    EXPECT_EQ(message["subject"], handle_ + ".CFX.Production.TestAndInspection.UnitsTested");
    EXPECT_EQ(message["content_type"], "application/json; charset=\"utf-8\"");
    EXPECT_EQ(message["durable"], true);
    EXPECT_EQ(message["body_section"], "data");
    EXPECT_EQ(message["body"], nlohmann::json::parse(bodies[i].body));
    EXPECT_EQ(message["properties"], (nlohmann::json{{"cfx-topic", "CFX.Production.TestAndInspection"},
                                                     {"cfx-message", "CFX.Production.TestAndInspection.UnitsTested"},
                                                     {"cfx-handle", handle_},
                                                     {"cfx-target", ""}}));
  }
  EXPECT_EQ(sender->accepted_count(), 30u);
  EXPECT_EQ(outbox.size(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path() / "outbox"));
  // One pair for the whole run: up, with no reason. A drop and reconnect on the way would add
  // pairs and fail this.
  EXPECT_EQ(link_.events(), (std::vector<std::pair<bool, std::string>>{{true, ""}}));

  // a message put later goes at the wake, no poll between
  put(outbox, 31);
  sender->wake();
  EXPECT_EQ(first_arrivals(wait_for_mine(31, 10s)), expected_ids(1, 31));
}

TEST_F(AmqpSender, ALoginTheBrokerRefusesKeepsEverythingAndSaysWhy) {
  Outbox outbox(tmp_.path() / "outbox", 1u << 30);
  for (int n = 1; n <= 3; ++n) put(outbox, n);
  testsupport::PrintCapture console;
  auto options = this->options();
  options.broker.user = "guest";
  options.password = "not-the-password";
  options.broker.text = "amqp://guest@127.0.0.1:" + std::to_string(cfxtest::broker().port());
  auto sender = make_sender(outbox, options);

  ASSERT_TRUE(link_.wait_for(false, testsupport::within(10s)));
  // a few more attempts with back-off: still one line, nothing taken
  std::this_thread::sleep_for(1500ms);
  // Stopped before the events and the console are compared, and before a second sender works on
  // the same outbox further down.
  sender->stop();
  const auto events = link_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].first);
  EXPECT_NE(events[0].second.find("refused the login"), std::string::npos) << events[0].second;
  const std::string text = console.text();
  EXPECT_EQ(text.find("CFX broker unreachable: the broker refused the login"), 0u) << text;
  EXPECT_NE(text.find("; the messages wait in " + (tmp_.path() / "outbox").string()), std::string::npos) << text;
  EXPECT_EQ(text.find("not-the-password"), std::string::npos);
  // The first newline is also the last character, so there is exactly one line. On empty text both
  // sides would be npos; the check for the opening words rules that out.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  EXPECT_EQ(outbox.size(), 3u);
  EXPECT_EQ(sender->accepted_count(), 0u);
  EXPECT_TRUE(wait_for_mine(1, 500ms).empty());

  // the right password for the same user: all of it goes
  options.password = "guest";
  auto right = make_sender(outbox, options);
  ASSERT_TRUE(right->wait_idle(testsupport::within(20s)));
  EXPECT_EQ(first_arrivals(wait_for_mine(3, 10s)), expected_ids(1, 3));
}

TEST_F(AmqpSender, AnAddressTheBrokerRefusesIsOneOutageWithItsReason) {
  Outbox outbox(tmp_.path() / "outbox", 1u << 30);
  put(outbox, 1);
  testsupport::PrintCapture console;
  auto options = this->options();
  options.address = "/exchange/no-such-exchange";
  // Short, so that several refused attempts fit into the 2 s sleep; an outage reported per attempt
  // would then show as more than one event.
  options.attach_timeout = 500ms;
  auto sender = make_sender(outbox, options);
  ASSERT_TRUE(link_.wait_for(false, testsupport::within(10s)));
  std::this_thread::sleep_for(2s);  // attempts with back-off
  sender->stop();
  const auto events = link_.events();
  // The single entry is a false, so the link was not reported as up before the address was
  // refused.
  ASSERT_EQ(events.size(), 1u) << console.text();
  EXPECT_FALSE(events[0].first);
  EXPECT_NE(events[0].second.find("no-such-exchange"), std::string::npos) << events[0].second;
  EXPECT_EQ(outbox.size(), 1u);
}

TEST_F(AmqpSender, FilesThatAreNoMessageAreMovedAsideAndHoldUpNothing) {
  {
    // Numbers 1 to 3 go in through an outbox that is gone at the end of this block, before the
    // next one opens the same directory.
    Outbox earlier(tmp_.path() / "outbox", 1u << 30);
    put(earlier, 1);
    // Valid JSON but an array, so it has no envelope fields to send by. It takes number 2.
    earlier.put(MessageKind::station, subject(), "[\"no envelope\"]");
    put(earlier, 3);
  }
  // The name lacks the number and kind that the outbox gives its own files, as in
  // 00000000000000000002.station.json.
  std::ofstream(tmp_.path() / "outbox" / "copied-by-hand.json") << "{}";
  testsupport::PrintCapture console;
  // Opening the directory again keeps the earlier files and counts on after them: the next put is
  // 4, the bad one 5, the last 6.
  Outbox outbox(tmp_.path() / "outbox", 1u << 30);
  put(outbox, 4);
  // put takes the station's envelopes as they are: the sender finds this one out
  outbox.put(MessageKind::station, subject(), "[\"no envelope\"]");
  put(outbox, 6);
  auto sender = make_sender(outbox);
  ASSERT_TRUE(sender->wait_idle(testsupport::within(20s)));

  EXPECT_EQ(first_arrivals(wait_for_mine(4, 10s)),
            (std::vector<std::string>{handle_ + "-1", handle_ + "-3", handle_ + "-4", handle_ + "-6"}));
  EXPECT_EQ(sender->accepted_count(), 4u);
  const auto rejected = tmp_.path() / "rejected";
  for (const std::string name :
       {"copied-by-hand.json", "00000000000000000002.station.json", "00000000000000000005.station.json"}) {
    EXPECT_TRUE(std::filesystem::exists(rejected / name)) << name;
    EXPECT_NE(console.text().find(name), std::string::npos) << name << "\n" << console.text();
  }
}

}  // namespace
