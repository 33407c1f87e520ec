/*
 * Shares one RabbitMQ node among the cases and gives each its own handle, consumer and sender
 * settings. A global environment starts the node before the first case and stops it after the
 * last; SetUp skips the case when something it needs is missing and restarts a node left stopped.
 * Messages put by a case carry its handle, and wait_for_mine() uses that to pick them out of
 * everything consumed.
 */
#include "cfx_broker_fixture.h"

#include <atomic>
#include <set>

#include "support/timing.h"
#include "test_envelopes.h"

namespace cfxtest {

namespace {

// Stays null when the node's requirements are missing; broker() may be called only once it is set.
std::unique_ptr<testsupport::RabbitServer> shared_broker;

// Starts the node before the first case and stops it after the last, also
// when a case fails.
class BrokerEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (testsupport::RabbitServer::missing().empty()) shared_broker = std::make_unique<testsupport::RabbitServer>();
  }
  // Stops the node here, while the program still runs, instead of leaving it to the destruction of
  // globals.
  void TearDown() override { shared_broker.reset(); }
};

// Registered before main runs. googletest owns the environment and deletes it; the variable exists
// only to make the call happen.
[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new BrokerEnvironment);

}  // namespace

testsupport::RabbitServer& broker() {
  return *shared_broker;
}

void LinkLog::operator()(bool up, const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    events_.emplace_back(up, why);
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once.
  changed_.notify_all();
}

std::vector<std::pair<bool, std::string>> LinkLog::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool LinkLog::wait_for(bool up, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    // Looks through the whole history: after up and then down, waiting for up returns at once and
    // does not mean the link is up now.
    for (const auto& event : events_)
      if (event.first == up) return true;
    return false;
  });
}

void BrokerTest::SetUp() {
  for (const std::string& missing : {testsupport::RabbitServer::missing(), testsupport::CfxConsumer::missing()})
    if (!missing.empty()) GTEST_SKIP() << missing;
  ASSERT_TRUE(shared_broker);
  if (!broker().running()) broker().start();  // a case that failed while it was down
  // The process id and a running number make the handle, for example kav.test.4711-3 for the third
  // case of process 4711.
  static std::atomic<int> cases{0};
  handle_ = "kav.test." + std::to_string(::getpid()) + "-" + std::to_string(++cases);
  consumer_ = std::make_unique<testsupport::CfxConsumer>(broker().url());
}

void BrokerTest::TearDown() {
  consumer_.reset();
}

cfx::AmqpSender::Options BrokerTest::options() const {
  cfx::AmqpSender::Options options;
  options.broker.host = "127.0.0.1";
  options.broker.port = broker().port();
  options.broker.text = broker().url();
  options.address = "/exchange/amq.topic";
  // short, so an outage of a test ends soon after the broker is back
  options.first_retry = std::chrono::milliseconds(100);
  options.max_retry = std::chrono::milliseconds(1000);
  return options;
}

std::unique_ptr<cfx::AmqpSender> BrokerTest::make_sender(cfx::Outbox& outbox) {
  return make_sender(outbox, options());
}

std::unique_ptr<cfx::AmqpSender> BrokerTest::make_sender(cfx::Outbox& outbox, const cfx::AmqpSender::Options& options) {
  // The listener keeps a pointer to the fixture, so the sender must be gone before the fixture is.
  return std::make_unique<cfx::AmqpSender>(options, outbox,
                                           [this](bool up, const std::string& why) { link_(up, why); });
}

void BrokerTest::put(cfx::Outbox& outbox, int n, cfx::MessageKind kind) {
  outbox.put(kind, subject(), test_envelope(handle_, "CFX.Production.TestAndInspection.UnitsTested", n));
}

std::vector<nlohmann::json> BrokerTest::wait_for_mine(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::within(timeout);
  std::vector<nlohmann::json> mine;
  for (std::size_t seen = 0;;) {
    mine.clear();
    // Asks for one message more than last seen, so it wakes on news or after 200 ms; with 3 seen
    // it waits for a fourth.
    const auto all = consumer_->wait_for(seen + 1, std::chrono::milliseconds(200));
    seen = all.size();
    for (const auto& message : all)
      if (message.value("subject", "") == subject()) mine.push_back(message);
    // Repeats don't count towards the goal but stay in the result. Past the deadline it returns
    // what there is, so callers must check the size.
    if (first_arrivals(mine).size() >= count || std::chrono::steady_clock::now() > deadline) return mine;
  }
}

std::vector<std::string> BrokerTest::first_arrivals(const std::vector<nlohmann::json>& consumed) const {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& message : consumed) {
    const std::string id = unique_id_of(message);
    // insert reports whether the id was new: arrivals 1, 2, 1, 3 give 1, 2, 3.
    if (seen.insert(id).second) ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> BrokerTest::expected_ids(int from, int to) const {
  std::vector<std::string> ids;
  // Both ends are included: 2 to 4 gives three ids, and a start beyond the end gives none.
  for (int n = from; n <= to; ++n) ids.push_back(handle_ + "-" + std::to_string(n));
  return ids;
}

}  // namespace cfxtest
