// The station's live state as the line reads it: kav-station and
// kav-modsim as programs on a PostgreSQL results database of the test's own.
#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QVariant>

#include <iostream>
#include <thread>

#include "e2e_rig.h"
#include "results/results_store.h"
#include "rig/common_conf.h"
#include "support/pg_server.h"
#include "support/test_records.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Strings = std::vector<std::string>;

const json kOneModuleInSlot2 = {
    {"slots", {{{"slot", 2}, {"modules", {{{"family", "KAV200-L7"}, {"part", "KAV200-L7A"}}}}}}}};

// One look at slot 2's row and the station's heartbeat.
struct Look {
  // Empty means no row for slot 2 was read, which the tests use as "the station has not written
  // yet".
  std::string state;
  std::string step;  // "" for null
  std::string mac;
  std::string serial_number;
  // Stays -1 when the station has no row, below any clock value.
  long long heartbeat_ms = -1;
};

// Takes its picture in two queries, so slot and heartbeat may come from slightly different
// moments. A missing row leaves the defaults of Look, and a null column turns into "" through
// QVariant's toString.
Look look(results::ResultsStore& store) {
  Look seen;
  QSqlQuery slot =
      store.query("SELECT state, step, mac, serial_number FROM slot_state WHERE fac_sid = 'DEMO-01' AND slot = 2");
  store.run(slot);
  if (slot.next()) {
    seen.state = slot.value(0).toString().toStdString();
    seen.step = slot.value(1).toString().toStdString();
    seen.mac = slot.value(2).toString().toStdString();
    seen.serial_number = slot.value(3).toString().toStdString();
  }
  QSqlQuery station = store.query("SELECT heartbeat_ms FROM station_state WHERE fac_sid = 'DEMO-01'");
  store.run(station);
  if (station.next()) seen.heartbeat_ms = station.value(0).toLongLong();
  return seen;
}

// With no row it gives "[]", so callers can always parse the text, and their wait loops treat "no
// row yet" and "no faults" alike.
std::string station_faults(results::ResultsStore& store) {
  QSqlQuery station = store.query("SELECT faults FROM station_state WHERE fac_sid = 'DEMO-01'");
  store.run(station);
  return station.next() ? station.value(0).toString().toStdString() : "[]";
}

TEST(LineState, ASlotStartedRemotelyGoesThroughItsStatesToPass) {
  const std::string why = testsupport::skip_reason("postgresql");
  if (!why.empty()) GTEST_SKIP() << why;
  // Declared before the station run and the store, so it is destroyed after both of them.
  testsupport::TestDatabase db("postgresql");
  StationRun run(kOneModuleInSlot2, "KAV200-L7A", false, [&](const fs::path& workdir) {
    demo::add_common_conf(workdir, {{"results_db", db.url()}});
  });
  results::ResultsStore store(results::parse_results_url(db.url()));
  // The station writes its row some time after it starts, so the test polls until a state shows.
  // The assertion after the loop then also reports a row that never came.
  const auto deadline = std::chrono::steady_clock::now() + testsupport::within(20s);
  Look first = look(store);
  while (first.state.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    first = look(store);
  }
  ASSERT_EQ(first.state, "IDLE") << run.station_output();

  run.link().start(2, "SN-0042");
  // Starts with the state already seen, so states.back() is valid from the first pass of the loop.
  Strings states{first.state};
  Strings steps;
  Look last = first;
  const auto end = std::chrono::steady_clock::now() + testsupport::within(120s);
  // FAIL ends the loop as well, so a failed module is reported at once instead of after the full
  // 120 seconds.
  while (last.state != "PASS" && last.state != "FAIL" && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
    last = look(store);
    // Only changes are kept: looks that read IDLE, SYNC, SYNC, RUN are stored as IDLE, SYNC, RUN.
    if (last.state != states.back()) states.push_back(last.state);
    // Null steps are skipped, so a step seen again after a null is not listed twice in a row.
    if (!last.step.empty() && (steps.empty() || steps.back() != last.step)) steps.push_back(last.step);
  }
  std::cout << "states seen: " << ::testing::PrintToString(states)
            << "\nsteps seen: " << ::testing::PrintToString(steps) << "\n";
  ASSERT_EQ(last.state, "PASS") << "states seen: " << ::testing::PrintToString(states) << "\n" << run.station_output();
  EXPECT_EQ(last.mac, mac_of(2, 1));
  EXPECT_EQ(last.serial_number, R"("SN-0042")");  // JSON text, as the record carries it
  EXPECT_EQ(last.step, "");
  // a quick step may come and go between two looks; the order holds
  const Strings order{"IDLE", "SYNC", "Loading", "RUN", "PASS"};
  // Each state is searched for from the place of the one before it, so gaps are allowed but steps
  // back are not. IDLE, SYNC, RUN, PASS passes without Loading; in IDLE, RUN, SYNC the search for
  // SYNC begins at RUN, reaches the end and fails.
  auto at = order.begin();
  for (const std::string& state : states) {
    at = std::find(at, order.end(), state);
    ASSERT_NE(at, order.end()) << ::testing::PrintToString(states);
  }
  // The order check alone would accept IDLE followed directly by PASS, so RUN is asked for by
  // name.
  EXPECT_NE(std::find(states.begin(), states.end(), "RUN"), states.end()) << ::testing::PrintToString(states);
  EXPECT_NE(std::find(steps.begin(), steps.end(), "RF TEST FIELDS:"), steps.end()) << ::testing::PrintToString(steps);
  // A fresh look: the verdict has to stay in the row after the loop has seen it.
  EXPECT_EQ(look(store).state, "PASS");
  EXPECT_EQ(station_faults(store), "[]");

  // a slot the emulator serves no port for: the station's fault
  run.link().start(1);
  const auto fault_deadline = std::chrono::steady_clock::now() + testsupport::within(30s);
  json faults = json::array();
  while (faults.empty() && std::chrono::steady_clock::now() < fault_deadline) {
    std::this_thread::sleep_for(100ms);
    faults = json::parse(station_faults(store));
  }
  ASSERT_EQ(faults.size(), 1u) << faults.dump();
  EXPECT_EQ(faults[0].at("code"), "PORT_DUT1");
  // rfind with position 0 matches only at the start of the text, so this checks a prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(faults[0].at("text").get<std::string>().rfind("DUT1: PORT1 ", 0), 0u) << faults.dump();

  // the heartbeat moves on with nothing else happening
  const auto beat_deadline = std::chrono::steady_clock::now() + testsupport::within(15s);
  // The loop ends on any change, even a lower value; the check after it reads again and accepts
  // only a later heartbeat than the one seen with the verdict.
  while (look(store).heartbeat_ms == last.heartbeat_ms && std::chrono::steady_clock::now() < beat_deadline)
    std::this_thread::sleep_for(200ms);
  EXPECT_GT(look(store).heartbeat_ms, last.heartbeat_ms);
}

// With a CFX endpoint the station's faults are the endpoint's, also those
// it finds by itself: a broker nothing answers for.
TEST(LineState, TheCfxEndpointsFaultsAreTheStations) {
  const std::string why = testsupport::skip_reason("postgresql");
  if (!why.empty()) GTEST_SKIP() << why;
  testsupport::TestDatabase db("postgresql");
  StationRun run(kOneModuleInSlot2, "KAV200-L7A", false, [&](const fs::path& workdir) {
    demo::add_common_conf(workdir, {{"results_db", db.url()}, {"cfx_broker", "amqp://127.0.0.1:1"}});
  });
  results::ResultsStore store(results::parse_results_url(db.url()));
  const auto deadline = std::chrono::steady_clock::now() + testsupport::within(30s);
  json faults = json::array();
  // No slot is started in this test, so the fault has to appear without a module being tested.
  while (faults.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    faults = json::parse(station_faults(store));
  }
  ASSERT_EQ(faults.size(), 1u) << faults.dump() << "\n" << run.station_output();
  EXPECT_EQ(faults[0].at("code"), "CFX_BROKER");
}

// On the station's own SQLite database the live tables stay empty.
TEST(LineState, OnSqliteNothingIsWritten) {
  StationRun run({{"slots", {{{"slot", 1}, {"modules", {{{"family", "KAV200-L7"}, {"part", "KAV200-L7A"}}}}}}}},
                 "KAV200-L7A", false);
  // Waits for a whole module test first, so the tables are counted after the station has had
  // states to report.
  run.start_and_wait({1, 0, 0, 0});
  // Opens the results file inside the run's own working directory, while the run object is still
  // alive.
  results::ResultsStore store(
      results::parse_results_url("sqlite:" + (run.station().workdir() / "results" / "results.db").string()));
  for (const char* table : {"station_state", "slot_state"}) EXPECT_EQ(testsupport::row_count(store, table), 0) << table;
}

}  // namespace
}  // namespace e2e
