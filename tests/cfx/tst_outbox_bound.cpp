// A full outbox: heartbeats go first, oldest first, then the station's
// other messages; a module's messages are never dropped.
#include <gtest/gtest.h>

#include <vector>

#include "cfx/outbox.h"
#include "support/temp_dir.h"
#include "test_envelopes.h"

namespace {

using cfx::MessageKind;
using cfx::Outbox;
using cfxtest::test_envelope;

// Every body the same size, so the bound counts messages.
std::string body(int n) {
  return test_envelope("kav.s1", "CFX.X", 100 + n);
}

std::vector<std::uint64_t> sequences(const Outbox& outbox) {
  std::vector<std::uint64_t> kept;
  for (const auto& entry : outbox.next(0, 1000)) kept.push_back(entry.sequence);
  return kept;
}

class OutboxBound : public testing::Test {
 protected:
  // room for four messages
  Outbox make() { return Outbox(tmp_.path() / "outbox", 4 * body(0).size() + 10); }
  testsupport::TempDir tmp_;
};

TEST_F(OutboxBound, HeartbeatsGoOldestFirstThenStationMessages) {
  Outbox outbox = make();
  outbox.put(MessageKind::heartbeat, "s", body(1));  // 1
  outbox.put(MessageKind::station, "s", body(2));    // 2
  outbox.put(MessageKind::heartbeat, "s", body(3));  // 3
  outbox.put(MessageKind::test, "s", body(4));       // 4

  auto outcome = outbox.put(MessageKind::test, "s", body(5));
  EXPECT_EQ(outcome.dropped_heartbeats, 1u);
  EXPECT_EQ(outcome.dropped_station, 0u);
  EXPECT_FALSE(outcome.over_bound);
  EXPECT_EQ(sequences(outbox), (std::vector<std::uint64_t>{2, 3, 4, 5}));

  outcome = outbox.put(MessageKind::test, "s", body(6));
  EXPECT_EQ(outcome.dropped_heartbeats, 1u);
  EXPECT_EQ(sequences(outbox), (std::vector<std::uint64_t>{2, 4, 5, 6}));

  outcome = outbox.put(MessageKind::heartbeat, "s", body(7));
  EXPECT_EQ(outcome.dropped_heartbeats, 0u);
  EXPECT_EQ(outcome.dropped_station, 1u);
  EXPECT_FALSE(outcome.over_bound);
  EXPECT_EQ(sequences(outbox), (std::vector<std::uint64_t>{4, 5, 6, 7}));
  EXPECT_LE(outbox.bytes(), 4 * body(0).size() + 10);
}

TEST_F(OutboxBound, AModulesMessagesAreWrittenPastTheBoundAndSaySo) {
  Outbox outbox = make();
  for (int n = 1; n <= 4; ++n) outbox.put(MessageKind::test, "s", body(n));
  outbox.put(MessageKind::heartbeat, "s", body(0));  // over the bound: written all the same

  const auto outcome = outbox.put(MessageKind::test, "s", body(6));
  EXPECT_EQ(outcome.dropped_heartbeats, 1u);
  EXPECT_TRUE(outcome.over_bound);
  EXPECT_EQ(sequences(outbox), (std::vector<std::uint64_t>{1, 2, 3, 4, 6}));

  // the bound holds across a restart: what was taken up counts
  Outbox again(tmp_.path() / "outbox", 4 * body(0).size() + 10);
  EXPECT_EQ(again.bytes(), 5 * body(0).size());
  EXPECT_TRUE(again.put(MessageKind::test, "s", body(7)).over_bound);
  EXPECT_EQ(again.size(), 6u);
}

}  // namespace
