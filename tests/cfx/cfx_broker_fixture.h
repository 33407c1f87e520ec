#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cfx/amqp_sender.h"
#include "cfx/outbox.h"
#include "support/cfx_consumer.h"
#include "support/rabbit_server.h"
#include "support/temp_dir.h"

namespace cfxtest {

// The RabbitMQ node the program's cases share: a start takes 10-15 s.
testsupport::RabbitServer& broker();

// What the sender's listener was told, in order.
class LinkLog {
 public:
  void operator()(bool up, const std::string& why);
  std::vector<std::pair<bool, std::string>> events() const;
  // Waits until it was told `up` at least once.
  bool wait_for(bool up, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;  // guards events_
  mutable std::condition_variable changed_;
  std::vector<std::pair<bool, std::string>> events_;
};

// A case against the shared broker: its own outbox folder and its own CFX
// handle, so messages a former case left in the queue are told apart.
class BrokerTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  cfx::AmqpSender::Options options() const;
  std::unique_ptr<cfx::AmqpSender> make_sender(cfx::Outbox& outbox);
  std::unique_ptr<cfx::AmqpSender> make_sender(cfx::Outbox& outbox, const cfx::AmqpSender::Options& options);
  // Puts message n of this case's stream: its UniqueID is handle-n.
  void put(cfx::Outbox& outbox, int n, cfx::MessageKind kind = cfx::MessageKind::test);
  std::string subject() const { return handle_ + ".CFX.Production.TestAndInspection.UnitsTested"; }
  // The consumed messages of this case, until there are `count` distinct ones.
  std::vector<nlohmann::json> wait_for_mine(std::size_t count, std::chrono::milliseconds timeout);
  // The case's UniqueIDs in their order of first arrival.
  std::vector<std::string> first_arrivals(const std::vector<nlohmann::json>& consumed) const;
  std::vector<std::string> expected_ids(int from, int to) const;

  testsupport::TempDir tmp_;
  std::string handle_;
  LinkLog link_;
  std::unique_ptr<testsupport::CfxConsumer> consumer_;
};

}  // namespace cfxtest
