// The soak's judgement: every piece of evidence finds its module, and each
// way a station can leave too much, too little or the wrong thing is named.
#include "soak/soak_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "modsim/scenario.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using soak::Evidence;
using soak::Time;

// Checks the soak's judgement on hand-built evidence, then the readers and the fixture that feed
// it. The SoakCheck tests start from one faultless set of evidence, alter a copy and hand it to
// soak::check with the end of the soak, so whatever the outcome then names comes from that
// alteration. The SoakEvidence tests write small files into a temporary directory and read them
// back, counting what is accepted and what is reported as unreadable. The fixture test passes the
// soak's scenario through the emulator's own parser. All hand-built times are offsets from this
// fixed instant, so no result depends on the clock.
const Time t0 = std::chrono::system_clock::from_time_t(1'800'000'000);

// Slot 1: a good module (place 1) tested from 0 s to 20 s, a module that
// never syncs (place 2) from 22 s to 30 s; the soak ended at 40 s.
Evidence clean_run() {
  Evidence e;
  const std::string good = soak::mac_at(1, 1);
  e.served = {{1, 1, t0, t0 + 20s}, {1, 2, t0 + 22s, t0 + 30s}};
  // Each verdict falls inside its module's stay: 19 s within 0 to 20 s, 28 s within 22 to 30 s.
  // The second has no MAC because that module never syncs, so only slot and time can tie it to
  // place 2.
  e.verdicts = {{1, "PASS", good, t0 + 19s}, {1, "FAIL", "", t0 + 28s}};
  // Only place 1 gets a record, row, log and report. Place 2 must leave none, and a record added
  // for it is counted as a fault further down.
  e.records = {{"PASS_B01_" + good + ".json", 1, good, "PASS", t0 + 18s}};
  e.rows = {{"row 1", 1, good, "PASS", t0 + 18s}};
  e.logs = {{"logs/a/PASS_B01_" + good + "_x.txt", "PASS", good, 0}};
  e.reports = {{"logs/a/report/PASS_B01_" + good + "_x.txt", "PASS", good, 1}};
  return e;
}

TEST(SoakCheck, CleanRunPasses) {
  // The evidence is built for exactly these two variants. If the order of the list changes, the
  // test stops here instead of failing later with misleading counts.
  ASSERT_EQ(soak::variant_at(soak::variants(), 1, 1).name, "good");
  ASSERT_EQ(soak::variant_at(soak::variants(), 1, 2).name, "no sync");
  const soak::Outcome outcome = soak::check(clean_run(), soak::variants(), t0 + 40s);
  EXPECT_TRUE(outcome.ok());
  ASSERT_EQ(outcome.modules.size(), 2u);
  EXPECT_EQ(outcome.modules[0].first_verdict, "PASS");
  EXPECT_EQ(outcome.modules[1].first_verdict, "FAIL");
  EXPECT_EQ(outcome.empty_slot_verdicts, 0);
}

TEST(SoakCheck, EachFaultIsNamed) {
  const std::string good = soak::mac_at(1, 1);
  const std::string next = soak::mac_at(1, 2);
  const struct {
    const char* name;
    std::function<void(Evidence&)> spoil;
    const char* said;  // in the good module's line, or in a stray
  } cases[] = {
      {"synchronised again and again",
       [&](Evidence& e) {
         // With the record already there this makes four, all inside the module's stay. The three
         // equal verdicts are folded into "record ERROR x3" in the description.
         for (int i = 0; i < 3; ++i) e.records.push_back({"again.json", 1, good, "ERROR", t0 + 19s});
       },
       "records 4 (not 1), rows 1 -- wrong counts; the verdicts disagree [status PASS, record PASS, record ERROR x3"},
      {"row missing", [](Evidence& e) { e.rows.clear(); }, "rows 0 (not 1)"},
      {"no verdict", [](Evidence& e) { e.verdicts.erase(e.verdicts.begin()); }, "verdicts 0 (not 1)"},
      {"log missing", [](Evidence& e) { e.logs.clear(); }, "logs 0 (not 1)"},
      {"two reports", [](Evidence& e) { e.reports.push_back(e.reports.front()); }, "reports 2 (not 1)"},
      {"verdict paired with the next module's MAC", [&](Evidence& e) { e.verdicts[0].mac = next; },
       "the status service's verdict carries the MAC"},
      {"record of another MAC", [&](Evidence& e) { e.records[0].mac = next; }, "its record carries the MAC"},
      {"row without the MAC read at synchronisation", [](Evidence& e) { e.rows[0].mac.clear(); }, "its row has no MAC"},
      {"record says FAIL", [](Evidence& e) { e.records[0].verdict = "FAIL"; }, "the verdicts disagree"},
      {"report kept FAIL_", [](Evidence& e) { e.reports[0].verdict = "FAIL"; }, "the verdicts disagree"},
      {"report of another slot", [](Evidence& e) { e.reports[0].slot = 3; }, "report says DUT ID 3"},
      {"never released", [](Evidence& e) { e.served[0].out.reset(); }, "never taken out"},
      {"record while the slot was empty",
       [](Evidence& e) {
         // 21 s lies in the gap between place 1 going out at 20 s and place 2 going in at 22 s, so
         // the record belongs to neither stay.
         e.records.push_back({"empty.json", 1, "", "ERROR", t0 + 21s});
       },
       "no module was in when it ended"},
      {"file of a MAC never served",
       [](Evidence& e) {
         // A log entry carries no time, so its MAC is what links it to a module; this one belongs
         // to none of those served.
         e.logs.push_back({"logs/x.txt", "FAIL", "240AC4099999", 0});
       },
       "no module has its MAC"},
      {"verdict with a MAC while the slot was empty",
       [&](Evidence& e) {
         // 21.6 s is still 0.4 s before place 2 goes in. The MAC makes this a stray, where a FAIL
         // without one would count as an empty slot's verdict.
         e.verdicts.push_back({1, "PASS", good, t0 + 21600ms});
       },
       "no module was in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one case's damage out of the next.
    Evidence evidence = clean_run();
    c.spoil(evidence);
    const soak::Outcome outcome = soak::check(evidence, soak::variants(), t0 + 40s);
    EXPECT_FALSE(outcome.ok());
    // The fault may be named in the good module's line or among the strays, so both are joined
    // before the search. The module must stay in the outcome even when its evidence is spoilt, as
    // at(0) throws on an empty list.
    std::string said = soak::describe(outcome.modules.at(0));
    for (const std::string& stray : outcome.strays) said += "\n" + stray;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
  // the module that never syncs: a record of it is one too many
  Evidence recorded = clean_run();
  // Without a MAC the record is placed by its time: 28 s is within the second module's stay of 22
  // to 30 s.
  recorded.records.push_back({"nomac.json", 1, "", "FAIL", t0 + 28s});
  const soak::Outcome outcome = soak::check(recorded, soak::variants(), t0 + 40s);
  EXPECT_NE(soak::describe(outcome.modules.at(1)).find("records 1 (not 0)"), std::string::npos);
}

// A module put in after the end is cut off by the stop: neither it nor
// what it left counts. A FAIL without a MAC while the slot was empty is
// the empty slot's, not a module's.
TEST(SoakCheck, CutOffModuleAndEmptySlot) {
  Evidence evidence = clean_run();
  // In at 41 s, one second after the end at 40 s, and never out. The same missing removal is a
  // fault for a module that went in before the end.
  evidence.served.push_back({1, 3, t0 + 41s, std::nullopt});
  evidence.logs.push_back({"logs/a/FAIL_B01_" + soak::mac_at(1, 3) + "_x.txt", "FAIL", soak::mac_at(1, 3), 0});
  // 36 s is after place 2 left at 30 s and before the next insertion at 41 s, so the slot was
  // empty.
  evidence.verdicts.push_back({1, "FAIL", "", t0 + 36s});
  const soak::Outcome outcome = soak::check(evidence, soak::variants(), t0 + 40s);
  EXPECT_TRUE(outcome.ok()) << (outcome.strays.empty() ? "" : outcome.strays.front());
  EXPECT_EQ(outcome.excluded, 1);
  EXPECT_EQ(outcome.modules.size(), 2u);
  EXPECT_EQ(outcome.empty_slot_verdicts, 1);
}

TEST(SoakEvidence, EmulatorLogAndRecordTimes) {
  testsupport::TempDir dir;
  const auto log = dir.write("modsim.log",
                             "slot 1 port1 rfc2217://127.0.0.1:4000\n"
                             "2026-12-19 18:50:00.125 slot 2: module 27 in\n"
                             "2026-12-19 18:50:01.000 slot 2: reset\n"
                             "2026-12-19 18:50:09.500 slot 2: module 27 out\n"
                             "2026-12-19 18:50:11.500 slot 2: module 28 in\n");
  const auto served = soak::read_served(log);
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0].slot, 2);
  EXPECT_EQ(served[0].place, 27);
  ASSERT_TRUE(served[0].out);
  // 18:50:09.500 less 18:50:00.125 is 9.375 s, which shows that the milliseconds are kept. The
  // heading and the reset line add no module.
  EXPECT_EQ(*served[0].out - served[0].in, 9375ms);
  EXPECT_FALSE(served[1].out);

  const auto utc = soak::parse_record_time("2026-12-19T18:50:00.125Z");
  ASSERT_TRUE(utc);
  // Offsets are taken off to reach UTC: 19:50 less 1 h and 13:20 plus 5 h 30 min both give 18:50.
  // A time without a zone is refused.
  EXPECT_EQ(soak::parse_record_time("2026-12-19T19:50:00.125+01:00"), utc);
  EXPECT_EQ(soak::parse_record_time("2026-12-19T13:20:00.125-05:30"), utc);
  EXPECT_FALSE(soak::parse_record_time("2026-12-19 18:50:00"));
}

TEST(SoakEvidence, RecordsReadAndRefused) {
  testsupport::TempDir dir;
  dir.write("record/a.json", R"({"slot": 2, "mac": null, "verdict": "ERROR", "end_time": "2026-12-19T18:50:00.125Z"})");
  dir.write("record/deep.json", std::string(100, '[') + std::string(100, ']'));
  dir.write("record/b.json", R"({"slot": "2"})");
  dir.write("record/.c.json.tmp", "{");
  dir.write("record/rejected/d.json", "{}");
  std::vector<std::string> unreadable;
  const auto records = soak::read_records(dir.path(), unreadable);
  // Of the five files one is a record and two are reported. The .tmp file and the one under
  // rejected/ are passed over without a report.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].slot, 2);
  // A null MAC is read as an empty string, the same form the hand-built evidence uses for a module
  // without one.
  EXPECT_EQ(records[0].mac, "");
  EXPECT_EQ(records[0].verdict, "ERROR");
  ASSERT_EQ(unreadable.size(), 2u);
  // The order in which a directory lists its files is not fixed, so the messages are sorted before
  // being checked by position.
  std::sort(unreadable.begin(), unreadable.end());
  EXPECT_NE(unreadable[0].find("b.json: not a record"), std::string::npos);
  EXPECT_NE(unreadable[1].find("deep.json: nested too deep at line 1"), std::string::npos);
}

// The emulator takes the soak's fixture as it is (it refuses any key it does
// not know), with every variant in every slot and the MACs the check expects.
TEST(SoakFixture, EmulatorTakesItAndEveryVariantIsInEverySlot) {
  const soak::Variants list = soak::variants_without({"good"});
  EXPECT_EQ(list.size() + 1, soak::variants().size());
  const auto scenario = modsim::parse_scenario(soak::scenario(list, 2000).dump(), "soak.json");
  ASSERT_EQ(scenario.slots.size(), 4u);
  for (const auto& [number, slot] : scenario.slots) {
    SCOPED_TRACE("slot " + std::to_string(number));
    EXPECT_TRUE(slot.repeat);
    EXPECT_EQ(slot.insert_pause, std::chrono::milliseconds(2000));
    ASSERT_EQ(slot.modules.size(), list.size());
    std::set<std::string> names;
    for (int place = 1; place <= static_cast<int>(list.size()); ++place) {
      // Places count from 1, the vector from 0.
      const modsim::ModuleSpec& module = slot.modules[static_cast<std::size_t>(place - 1)];
      const soak::Variant& variant = soak::variant_at(list, number, place);
      names.insert(variant.name);
      // Twelve hex digits and the terminating null need 13 bytes.
      char mac[16];
      std::snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", module.mac[0], module.mac[1], module.mac[2],
                    module.mac[3], module.mac[4], module.mac[5]);
      EXPECT_EQ(mac, soak::mac_at(number, place));
      EXPECT_TRUE(module.mac_follows_place);
      if (variant.name == "24 MHz crystal") {
        EXPECT_EQ(module.crystal_mhz, 24);
      }
      if (variant.name == "no sync") {
        EXPECT_TRUE(module.faults.never_sync);
      }
    }
    // A variant used twice in a slot would leave the set smaller than the list, so equal sizes
    // mean that each one occurs there.
    EXPECT_EQ(names.size(), list.size());
  }
  // Slots start at different variants, so place 1 does not hold the same fault in slots 1 and 2.
  EXPECT_NE(soak::variant_at(list, 1, 1).name, soak::variant_at(list, 2, 1).name);
  // A misspelt name must throw; otherwise the variant meant to be left out would stay in.
  EXPECT_THROW(soak::variants_without({"no such fault"}), std::invalid_argument);
}

TEST(SoakEvidence, LogsByTheirNames) {
  testsupport::TempDir dir;
  dir.write("logs/KAV200-L7_B01/2026-12-19/PASS_B01_240AC4010001_2026-12-19-18-50-00.txt", "log");
  dir.write("logs/KAV200-L7_B01/2026-12-19/report/PASS_B01_240AC4010001_2026-12-19-18-50-00.txt", "report");
  dir.write("logs/KAV200-L7_B01/2026-12-19/notes.txt", "?");
  std::vector<std::string> unreadable;
  const auto logs = soak::read_logs(dir.path(), unreadable);
  // The file under report/ has a well-formed name but is neither counted as a log nor reported as
  // unreadable.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].verdict, "PASS");
  EXPECT_EQ(logs[0].mac, "240AC4010001");
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_NE(unreadable[0].find("notes.txt: not the name of a test's file"), std::string::npos);
}

}  // namespace
