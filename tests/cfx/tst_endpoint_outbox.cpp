// The endpoint with its broker out of reach: every message waits in the
// outbox, and a full outbox makes room as its kinds say and tells the
// console once.
#include <gtest/gtest.h>

#include "cfx/outbox.h"
#include "cfx/station_endpoint.h"
#include "common/text_util.h"
#include "results/test_record.h"
#include "support/print_capture.h"
#include "support/temp_dir.h"

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

cfx::CfxSettings unreachable(std::uintmax_t max_bytes) {
  cfx::CfxSettings settings;
  settings.broker = cfx::parse_broker_url("amqp://127.0.0.1:1");  // nothing listens there
  settings.handle = "kav.station.full";
  settings.heartbeat_s = 300;
  settings.outbox_max_bytes = max_bytes;
  return settings;
}

results::TestRecord module_in(int slot, int n) {
  results::TestRecord record;
  record.record_id = results::new_record_id();
  record.station = {"test-pc", "v", "F01"};
  record.slot = slot;
  record.mac = "240AC40100" + std::to_string(10 + n);
  record.start_time = record.end_time = "2026-12-20T10:00:00.000+00:00";
  record.verdict = results::Verdict::pass;
  return record;
}

TEST(EndpointOutbox, AFullOutboxDropsStationMessagesFirstAndKeepsEveryModulesOnes) {
  testsupport::TempDir dir;
  testsupport::PrintCapture printed;
  const std::size_t modules = 40;
  {
    // room for a few dozen messages
    cfx::StationEndpoint endpoint(unreachable(24 << 10), {"test-pc", "v"}, dir.path() / "outbox");
    for (int n = 0; n < 30; ++n) {
      endpoint.fault(cfx::port_fault_code(2), "DUT2: no port");
      endpoint.fault_cleared(cfx::port_fault_code(2));
    }
    for (std::size_t n = 0; n < modules; ++n) endpoint.module_tested(module_in(1, static_cast<int>(n)));
    // every module's three and the busy spells are there; of the station's
    // other messages only what fitted
    std::size_t test_messages = 0;
    for (const cfx::OutboxEntry& entry : endpoint.outbox().next(0, 100000)) {
      const bool work = common::contains(entry.subject, ".CFX.Production.");
      test_messages += work;
    }
    EXPECT_EQ(test_messages, 3 * modules);
    EXPECT_GT(endpoint.outbox().bytes(), std::uintmax_t{24} << 10);  // modules' messages are kept beyond the bound
  }
  const std::string text = printed.text();
  EXPECT_EQ(count_of(text, "CFX outbox full (24 KiB): the oldest heartbeats and station messages make room"), 1u)
      << text;
  EXPECT_EQ(count_of(text, "CFX outbox full (24 KiB): only modules' messages are left"), 1u) << text;
}

}  // namespace
