// The slot thread around its test sequence: the RF lock between slots, the
// stop, auto start through a queue of modules, the removal wait and a
// result rename that gives up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/text_util.h"
#include "engine/kav_test.h"
#include "modsim/rf_profiles.h"
#include "modsim/rfc2217_server.h"
#include "modsim/scenario.h"
#include "results/test_record.h"
#include "slot_rig.h"
#include "support/emulated_line.h"
#include "support/station_workdir.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using slotrig::Slot;
using testsupport::within;
using Clock = std::chrono::steady_clock;

// What a stopped or finished thread may take to end.
constexpr auto kEndBound = 30s;

// A TX power the limits refuse: the TX test fails.
const std::map<std::string, std::string> kWeakTx{{"txp_result", " 50,50,50,"}};

// Emulator history entries of several slots on one clock, in the order
// they happened.
class Timeline {
 public:
  struct Event {
    Clock::time_point at;
    int slot;
    std::string what;
  };

  void watch(testrig::EmulatedLine& line, int slot) {
    line.module().set_observer([this, slot](const std::string& what) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({Clock::now(), slot, what});
    });
  }

  // The events whose text starts with `prefix`.
  std::vector<Event> starting(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Event> found;
    for (const Event& event : events_) {
      if (event.what.rfind(prefix, 0) == 0) found.push_back(event);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;  // guards events_
  std::vector<Event> events_;
};

modsim::ModuleSpec module_in(int slot, int index = 1) {
  return modsim::default_module("KAV200", "", slot, index);
}

// A module whose RF self-test prints slowly enough for another slot to
// reach its RF block meanwhile.
modsim::ModuleSpec slow_rf_module(int slot) {
  modsim::ModuleSpec module = module_in(slot);
  module.rf.line_gap = 20ms;
  return module;
}

// The time the emulator needs to print a whole self-test of `module`: no
// capture of it ends sooner.
Clock::duration self_test_time(const modsim::ModuleSpec& module) {
  return modsim::rf_self_test(module, 2).size() * module.rf.line_gap;
}

std::string mac_text(const modsim::ModuleSpec& module) {
  std::string text;
  for (std::uint8_t byte : module.mac) text += common::format_text("%02X", byte);
  return text;
}

// A working directory for one slot wired to `line`.
std::unique_ptr<testrig::StationWorkdir> workdir_for(const testrig::EmulatedLine& line, int slot) {
  auto workdir = std::make_unique<testrig::StationWorkdir>(line.part());
  workdir->slot(slot, {line.port()});
  return workdir;
}

bool ends_within(Slot& slot, std::chrono::milliseconds bound) {
  return slot.thread->wait(static_cast<unsigned long>(within(bound).count()));
}

// The lines from the first `from` on.
std::vector<std::string> lines_from(const Slot& slot, const std::string& from) {
  const std::vector<std::string> lines = slot.window.lines();
  return {std::find(lines.begin(), lines.end(), from), lines.end()};
}

// Whether `wanted` occur in `lines` in this order (others may lie between).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  auto at = lines.begin();
  for (const std::string& line : wanted) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

// Takes a module that stays in out of its slot at scope end, so that a slot
// thread in its removal wait can end.
class PulledOutAtEnd {
 public:
  explicit PulledOutAtEnd(std::unique_ptr<testrig::EmulatedLine>& line) : line_(line) {}
  ~PulledOutAtEnd() { line_.reset(); }
  PulledOutAtEnd(const PulledOutAtEnd&) = delete;
  PulledOutAtEnd& operator=(const PulledOutAtEnd&) = delete;

 private:
  std::unique_ptr<testrig::EmulatedLine>& line_;
};

bool lock_is_free(std::mutex& rfmutex) {
  if (!rfmutex.try_lock()) return false;
  rfmutex.unlock();
  return true;
}

// --- the RF lock between two slots

TEST(SlotThreadRfLock, SecondSlotCapturesOnlyAfterBothPassesOfTheFirst) {
  Timeline timeline;
  // TX fails in the first run only: a second pass, which passes
  auto retried = [](int slot) {
    modsim::ModuleSpec module = slow_rf_module(slot);
    module.rf.overrides = kWeakTx;
    return module;
  };
  testrig::EmulatedLine line1(modsim::SlotSpec{{retried(1)}});
  testrig::EmulatedLine line2(modsim::SlotSpec{{retried(2)}});
  timeline.watch(line1, 1);
  timeline.watch(line2, 2);
  testrig::StationWorkdir workdir(line1.part());
  workdir.slot(1, {line1.port()}).slot(2, {line2.port()});
  workdir.write();
  std::mutex rfmutex;
  Slot slot1(workdir, 1, rfmutex);
  Slot slot2(workdir, 2, rfmutex);

  slot1.thread->start();
  slot2.thread->start();
  ASSERT_TRUE(ends_within(slot1, 60s));
  ASSERT_TRUE(ends_within(slot2, 60s));
  EXPECT_EQ(slot1.window.count("[state]pass"), 1u) << slot1.window.text();
  EXPECT_EQ(slot2.window.count("[state]pass"), 1u) << slot2.window.text();

  const auto runs = timeline.starting("rf self-test run");
  ASSERT_EQ(runs.size(), 4u);
  const int first = runs[0].slot;
  const int second = 3 - first;
  EXPECT_EQ(runs[0].what, "rf self-test run 1");
  EXPECT_EQ(runs[1].slot, first);
  EXPECT_EQ(runs[1].what, "rf self-test run 2");
  EXPECT_EQ(runs[2].slot, second);
  EXPECT_EQ(runs[2].what, "rf self-test run 1");
  EXPECT_EQ(runs[3].slot, second);
  // the first slot's second capture had all of its lines to read first
  EXPECT_GE(runs[2].at - runs[1].at, self_test_time(retried(first)));

  // the second slot had its image running, ready for its RF block, while
  // the first was still in its block: the two blocks did meet
  const auto started = timeline.starting("image started");
  const auto second_ready =
      std::find_if(started.begin(), started.end(), [&](const auto& e) { return e.slot == second; });
  ASSERT_NE(second_ready, started.end());
  EXPECT_LT(second_ready->at, runs[1].at);
}

struct BlockEnd {
  const char* name;
  // the faulty module's self-test lines, in both passes
  std::map<std::string, std::string> overrides;
  const char* verdict;  // the faulty slot's failure line; none for an error no step catches
};

class SlotThreadRfLockRelease : public testing::TestWithParam<BlockEnd> {};

// The faulty slot takes the lock first and its module stays in, so a failed
// slot 1 sits in its removal wait for ever; slot 2 must still get the lock.
TEST_P(SlotThreadRfLockRelease, OtherSlotTestsAfterwards) {
  const BlockEnd& end = GetParam();
  Timeline timeline;
  modsim::ModuleSpec faulty = slow_rf_module(1);
  faulty.rf.overrides = end.overrides;
  faulty.rf.overrides_always = true;
  faulty.stay_in = true;
  auto line1 = std::make_unique<testrig::EmulatedLine>(modsim::SlotSpec{{faulty}});
  testrig::EmulatedLine line2(modsim::SlotSpec{{module_in(2)}});
  timeline.watch(*line1, 1);
  timeline.watch(line2, 2);
  testrig::StationWorkdir workdir(line1->part());
  // the analog test would judge the count line itself, and catch its errors
  workdir.slot(1, {line1->port()}).slot(2, {line2.port()}).flow("ANALOG", 0);
  workdir.write();
  std::mutex rfmutex;
  Slot slot1(workdir, 1, rfmutex);
  Slot slot2(workdir, 2, rfmutex);
  PulledOutAtEnd pulled_out(line1);

  slot1.thread->start();
  ASSERT_TRUE(line1->module().wait_for("rf self-test run 1", within(60s)));
  slot2.thread->start();
  ASSERT_TRUE(ends_within(slot2, 60s)) << "the RF lock stayed held\n" << slot2.window.text();
  const std::string verdict = end.verdict;
  // the verdict, also that of an error, leaves slot 1 waiting for the module's removal
  EXPECT_TRUE(slot1.thread->isRunning());
  line1.reset();
  ASSERT_TRUE(ends_within(slot1, kEndBound));

  EXPECT_EQ(slot1.window.count("[state]pass"), 0u) << slot1.window.text();
  EXPECT_EQ(slot1.window.count("[state]fail"), 1u) << slot1.window.text();
  if (!verdict.empty()) {
    EXPECT_EQ(slot1.window.count(verdict), 1u) << slot1.window.text();
  }
  EXPECT_EQ(slot2.window.count("[state]pass"), 1u) << slot2.window.text();
  EXPECT_TRUE(lock_is_free(rfmutex));

  const auto runs = timeline.starting("rf self-test run");
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().slot, 2);
  EXPECT_EQ(runs.back().what, "rf self-test run 1");
}

// A count line without figures makes the TX test throw.
INSTANTIATE_TEST_SUITE_P(Cases, SlotThreadRfLockRelease,
                         testing::Values(BlockEnd{"FinalFailure", kWeakTx, "--<tx test fail\nend test sequence>--"},
                                         BlockEnd{"UnexpectedError", {{"fb_rx_num", " x,"}}, ""}),
                         [](const testing::TestParamInfo<BlockEnd>& info) { return std::string(info.param.name); });

// --- the stop

class SlotThreadStop : public testing::Test {
 protected:
  void start(modsim::ModuleSpec module, bool paced = false) {
    line_ = std::make_unique<testrig::EmulatedLine>(modsim::SlotSpec{{std::move(module)}}, paced);
    workdir_ = workdir_for(*line_, 1);
    workdir_->load_ram_baud(115200);
    workdir_->write();
    slot_ = std::make_unique<Slot>(*workdir_, 1, rfmutex_);
    slot_->thread->start();
  }

  // Stops as the window does and checks what the stop itself shows, at once.
  void stop() {
    Q_EMIT slot_->thread->SIGNAL_STOP();
    EXPECT_TRUE(in_order(slot_->window.lines(), {"[state]finish btn up", "[state]idle"})) << slot_->window.text();
  }

  // The lines the stop shows and those of the test's end after them.
  void expect_ended_after_stop(const std::vector<std::string>& end_lines) {
    ASSERT_TRUE(ends_within(*slot_, kEndBound)) << slot_->window.text();
    std::vector<std::string> wanted{"[state]idle"};
    wanted.insert(wanted.end(), end_lines.begin(), end_lines.end());
    wanted.insert(wanted.end(), {"user quit test", "[state]finish btn up"});
    EXPECT_TRUE(in_order(lines_from(*slot_, "[state]idle"), wanted)) << slot_->window.text();
    EXPECT_EQ(slot_->window.count("[state]idle clear"), 1u);
    EXPECT_TRUE(lock_is_free(rfmutex_));
  }

  std::mutex rfmutex_;
  std::unique_ptr<testrig::EmulatedLine> line_;
  std::unique_ptr<testrig::StationWorkdir> workdir_;
  std::unique_ptr<Slot> slot_;
};

TEST_F(SlotThreadStop, DuringSynchronisationFailsTheSync) {
  modsim::ModuleSpec silent = module_in(1);
  silent.faults.never_sync = true;
  start(silent);
  ASSERT_TRUE(slot_->window.wait_for("sync_count is : 1 ", 10s));
  stop();
  expect_ended_after_stop({"--<sync fail>--", "[state]fail"});
  // the attempt in progress ends the attempts
  EXPECT_EQ(slot_->window.count("sync_count is : 3 "), 0u) << slot_->window.text();
}

TEST_F(SlotThreadStop, DuringTheRamLoadFailsTheLoad) {
  start(module_in(1), /*paced=*/true);
  ASSERT_TRUE(line_->module().wait_for("mem block 0 stored", within(30s)));
  stop();
  expect_ended_after_stop({"--<load ram fail>--", "[state]fail"});
  EXPECT_EQ(slot_->window.count("[state]run"), 0u) << slot_->window.text();
  const auto history = line_->module().history();
  EXPECT_EQ(std::count_if(history.begin(), history.end(),
                          [](const std::string& entry) { return entry.rfind("image started", 0) == 0; }),
            0);
}

TEST_F(SlotThreadStop, DuringTheRfBlockRunsToTheVerdict) {
  start(slow_rf_module(1));
  ASSERT_TRUE(line_->module().wait_for("rf self-test run 1", within(30s)));
  stop();
  expect_ended_after_stop({"[state]pass"});
}

TEST_F(SlotThreadStop, WhileWaitingForTheRfLockGoesOnOnceItComes) {
  std::unique_lock<std::mutex> other_slot(rfmutex_);  // another slot's RF block
  start(module_in(1));
  ASSERT_TRUE(slot_->window.wait_for("[state]run", 30s));
  stop();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(slot_->thread->isRunning());
  EXPECT_FALSE(line_->module().wait_for("rf self-test run", 0ms));
  other_slot.unlock();
  expect_ended_after_stop({"[state]pass"});
  EXPECT_TRUE(line_->module().wait_for("rf self-test run 1", 0ms));
}

// --- auto start

TEST(SlotThreadAutoStart, TestsTheQueueThenCyclesOnTheEmptySlot) {
  modsim::SlotSpec queue{{module_in(1, 1), module_in(1, 2), module_in(1, 3)}};
  queue.insert_pause = 300ms;
  testrig::EmulatedLine line(queue);
  auto workdir = workdir_for(line, 1);
  workdir->auto_start(true).write();
  std::mutex rfmutex;
  Slot slot(*workdir, 1, rfmutex);
  slot.thread->start();

  ASSERT_TRUE(slot.window.wait_for("[state]pass", 90s, 3)) << slot.window.text();
  ASSERT_TRUE(slot.window.wait_for("[state]sync", 60s, 5)) << slot.window.text();
  Q_EMIT slot.thread->SIGNAL_STOP();
  ASSERT_TRUE(ends_within(slot, kEndBound));

  ASSERT_EQ(slot.window.count("[state]pass"), 3u);
  const std::vector<std::string> macs = slot.window.macs();
  const std::vector<std::string> tested{"1:000000000000", "1:" + mac_text(queue.modules[0]),
                                        "1:000000000000", "1:" + mac_text(queue.modules[1]),
                                        "1:000000000000", "1:" + mac_text(queue.modules[2])};
  ASSERT_GE(macs.size(), tested.size() + 2);
  EXPECT_EQ(std::vector<std::string>(macs.begin(), macs.begin() + 6), tested);
  EXPECT_TRUE(std::all_of(macs.begin() + 6, macs.end(), [](const auto& mac) { return mac == "1:000000000000"; }));

  // after the third module: IDLE, SYNC and FAIL, and the next round begins
  const std::vector<std::string> lines = slot.window.lines();
  auto after = lines.begin();
  for (int pass = 0; pass < 3; ++pass) after = std::find(after, lines.end(), "[state]pass") + 1;
  EXPECT_TRUE(in_order({after, lines.end()}, {"[state]idle clear", "[state]sync", "sync_count is : 6 ",
                                              "--<sync fail>--", "[state]fail", "[state]idle clear", "[state]sync"}))
      << slot.window.text();
}

// --- the removal wait

TEST(SlotThreadRemovalWait, ModuleThatStaysInHoldsTheThreadUntilThePortGoes) {
  modsim::ModuleSpec module = module_in(1);
  module.stay_in = true;
  auto line = std::make_unique<testrig::EmulatedLine>(modsim::SlotSpec{{module}});
  auto workdir = workdir_for(*line, 1);
  workdir->write();
  std::mutex rfmutex;
  Slot slot(*workdir, 1, rfmutex);
  PulledOutAtEnd pulled_out(line);
  slot.thread->start();
  ASSERT_TRUE(slot.window.wait_for("[state]pass", 60s)) << slot.window.text();

  // stops through a whole round of reset, read and pause: one of them
  // closes the port under the wait's read
  for (int stop = 0; stop < 5; ++stop) {
    Q_EMIT slot.thread->SIGNAL_STOP();
    std::this_thread::sleep_for(200ms);
  }
  const std::size_t resets = line->module().history().size();
  EXPECT_FALSE(ends_within(slot, 2s));
  EXPECT_GT(line->module().history().size(), resets);  // still asking it to reset
  EXPECT_EQ(slot.window.count("user quit test"), 0u);

  line.reset();
  ASSERT_TRUE(ends_within(slot, kEndBound));
  EXPECT_EQ(slot.window.count("user quit test"), 1u);
}

// STOPs that land as the removal wait opens its port, again and again
// (a network port's open takes a while here: every answer comes late), do
// not end the wait while the module answers.
TEST(SlotThreadRemovalWait, StopsWhileTheWaitOpensItsPortDoNotEndIt) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    modsim::ModuleSpec module = module_in(1);
    module.stay_in = true;
    modsim::EmulatedSlot emulated(module);
    modsim::Rfc2217Server server(emulated.port1(), "127.0.0.1", 0, [](const std::string&) {});
    modsim::Rfc2217Server::Quirks late;
    late.answer_delay = 20ms;
    server.set_quirks(late);
    server.start();
    testrig::StationWorkdir workdir(module.part);
    workdir.slot(1, {server.url()}).load_ram_baud(115200);
    workdir.write();
    std::mutex rfmutex;
    Slot slot(workdir, 1, rfmutex);
    slot.thread->start();
    ASSERT_TRUE(slot.window.wait_for("[state]pass", 90s)) << slot.window.text();

    for (int stop = 0; stop < 100; ++stop) {
      Q_EMIT slot.thread->SIGNAL_STOP();
      std::this_thread::sleep_for(20ms);
    }
    const std::size_t resets = emulated.history().size();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(slot.thread->isRunning());
    EXPECT_EQ(slot.window.count("user quit test"), 0u) << slot.window.text();
    EXPECT_GT(emulated.history().size(), resets);  // still asking it to reset

    server.stop();  // the port goes: the wait ends
    ASSERT_TRUE(ends_within(slot, kEndBound));
    EXPECT_EQ(slot.window.count("user quit test"), 1u);
  }
}

// --- modules the station cannot judge, and a line that goes away

struct Unjudgeable {
  const char* name;
  std::function<modsim::ModuleSpec()> module;
  const char* error;  // the error's words on the pane and in the record
  bool mac_read;      // the ROM's MAC registers hold the module's MAC
};

void PrintTo(const Unjudgeable& c, std::ostream* out) {
  *out << c.name;
}

class SlotThreadUnjudgeable : public testing::TestWithParam<Unjudgeable> {};

// Tested once: FAIL with the error's words, one ERROR record, then the
// removal wait as after any verdict, and the next module is tested.
TEST_P(SlotThreadUnjudgeable, FailsOnceIsWaitedOutAndTheNextIsTested) {
  const modsim::ModuleSpec good = modsim::default_module("KAV200-L7", "", 1, 2);
  modsim::SlotSpec queue{{GetParam().module(), good}};
  queue.insert_pause = 300ms;
  testrig::EmulatedLine line(queue);
  testrig::StationWorkdir workdir(good.part);
  workdir.slot(1, {line.port()}).auto_start(true).write();
  std::mutex rfmutex;
  Slot slot(workdir, 1, rfmutex);
  slot.thread->start();
  ASSERT_TRUE(slot.window.wait_for("[state]pass", 90s)) << slot.window.text();
  Q_EMIT slot.thread->SIGNAL_STOP();
  ASSERT_TRUE(ends_within(slot, kEndBound));

  const std::string error = GetParam().error;
  EXPECT_EQ(slot.window.count(error), 1u) << slot.window.text();
  EXPECT_TRUE(in_order(slot.window.lines(), {"chip sycn ok", error, "[state]fail", "[state]idle clear",
                                             "[mac]" + common::to_lower(mac_text(good)), "[state]pass"}))
      << slot.window.text();
  EXPECT_TRUE(line.module().wait_for("module 1 out", 0ms));

  std::vector<results::TestRecord> records;
  for (const auto& entry : std::filesystem::directory_iterator(workdir.path() / "record")) {
    records.push_back(results::read_record_file(entry.path().string()));
  }
  ASSERT_EQ(records.size(), 2u);
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.start_time < b.start_time; });
  EXPECT_EQ(records[0].verdict, results::Verdict::error);
  ASSERT_TRUE(records[0].failing_step);
  EXPECT_EQ(records[0].failing_step->message, error);
  if (GetParam().mac_read) {
    EXPECT_EQ(records[0].mac, mac_text(queue.modules[0]));
  } else {
    EXPECT_FALSE(records[0].mac);
  }
  EXPECT_EQ(records[1].verdict, results::Verdict::pass);
}

INSTANTIATE_TEST_SUITE_P(Modules, SlotThreadUnjudgeable,
                         testing::Values(Unjudgeable{"Crystal24MHz",
                                                     [] {
                                                       modsim::ModuleSpec module =
                                                           modsim::default_module("KAV200-L7", "", 1, 1);
                                                       module.crystal_mhz = 24;
                                                       return module;
                                                     },
                                                     "no RAM test image for a 24 MHz crystal", true},
                                         Unjudgeable{"OtherFamily",
                                                     [] { return modsim::default_module("KAV200", "", 1, 1); },
                                                     "no RAM test image for a 0 MHz crystal", false}),
                         [](const testing::TestParamInfo<Unjudgeable>& info) { return std::string(info.param.name); });

// The emulator goes away under a running slot: the next test cannot open
// the port, and the slot shows FAIL with the reason before its thread ends.
TEST(SlotThreadLineGone, SlotFailsAndSaysWhy) {
  modsim::ModuleSpec module = module_in(1);
  module.stay_in = true;
  auto line = std::make_unique<testrig::EmulatedLine>(modsim::SlotSpec{{module}});
  const std::string port = line->port();
  auto workdir = workdir_for(*line, 1);
  workdir->auto_start(true).write();
  std::mutex rfmutex;
  Slot slot(*workdir, 1, rfmutex);
  slot.thread->start();
  ASSERT_TRUE(slot.window.wait_for("[state]pass", 60s)) << slot.window.text();
  line.reset();
  ASSERT_TRUE(ends_within(slot, kEndBound)) << slot.window.text();
  EXPECT_TRUE(in_order(lines_from(slot, "[state]pass"), {"[state]idle clear", "[state]sync", "--<sync fail>--",
                                                         "PORT1 " + port + " cannot be opened: no such in-process port",
                                                         "[state]fail", "user quit test", "[state]finish btn up"}))
      << slot.window.text();
}

// --- the result rename

// The log file that the running test made, once it is there.
std::optional<std::filesystem::path> wait_for_log(const std::filesystem::path& dir, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + within(timeout);
  while (Clock::now() < deadline) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir / "logs", error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.rfind("FAIL_", 0) == 0 && it->path().parent_path().filename() != "report") return it->path();
    }
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// The log's renaming gives up: the report still takes PASS_, and the
// pane, the log and the record name the log that kept FAIL_.
TEST(SlotThreadRename, GivesUpForTheLogAndTheRestSaysSo) {
  testrig::EmulatedLine line(modsim::SlotSpec{{slow_rf_module(1)}});
  auto workdir = workdir_for(line, 1);
  workdir->write();
  std::mutex rfmutex;
  Slot slot(*workdir, 1, rfmutex, 300ms);
  slot.thread->start();

  const auto log = wait_for_log(workdir->path(), 60s);
  ASSERT_TRUE(log);
  const std::string name = log->filename().string();
  const std::string pass_name = "PASS_" + name.substr(5);
  std::filesystem::create_directory(log->parent_path() / pass_name);  // takes the name the pass wants
  ASSERT_TRUE(ends_within(slot, 60s));

  EXPECT_EQ(slot.window.count("[state]pass"), 1u) << slot.window.text();
  const std::string gave_up = "re-save log name as PASS gave up after 0.3 secs, " + name + " keeps FAIL_";
  EXPECT_EQ(slot.window.count(common::to_lower(gave_up)), 1u) << slot.window.text();
  EXPECT_TRUE(std::filesystem::is_regular_file(*log));
  EXPECT_TRUE(std::filesystem::is_regular_file(log->parent_path() / "report" / pass_name));
  EXPECT_FALSE(std::filesystem::exists(log->parent_path() / "report" / name));
  const std::string relative_log = std::filesystem::relative(*log, workdir->path()).string();
  EXPECT_TRUE(common::contains(workdir->read(relative_log), gave_up));

  const auto record_file = workdir->path() / "record" / (pass_name.substr(0, pass_name.size() - 4) + ".json");
  ASSERT_TRUE(std::filesystem::is_regular_file(record_file));
  const results::TestRecord record = results::read_record_file(record_file.string());
  EXPECT_EQ(record.verdict, results::Verdict::pass);
  ASSERT_EQ(record.files_kept_fail.size(), 1u);
  EXPECT_EQ(std::filesystem::path(record.files_kept_fail[0]).filename(), name);
  EXPECT_TRUE(common::contains(record.files_kept_fail[0], "logs//"));
  EXPECT_FALSE(common::contains(record.files_kept_fail[0], "report"));
}

}  // namespace
