// The outbox's files: written whole, taken up in order by a later run, and
// what is no message moved aside without holding up the rest.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "cfx/outbox.h"
#include "common/errors.h"
#include "support/print_capture.h"
#include "support/temp_dir.h"
#include "test_envelopes.h"

namespace {

namespace fs = std::filesystem;
using cfx::MessageKind;
using cfx::Outbox;
using cfxtest::test_envelope;

// 1 GiB, far more than these tests write, so no put here drops a message to make room.
constexpr std::uintmax_t kRoomy = 1u << 30;

// A missing folder gives an empty set, where directory_iterator would throw. The set also sorts
// the names, as the order of a directory listing is unspecified.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& item : fs::directory_iterator(dir)) names.insert(item.path().filename().string());
  return names;
}

// Each test gets its own temporary folder but opens the outbox itself, because several must put
// files in place before the constructor scans them. The rejected folder lies beside the outbox,
// not in it, so a later scan doesn't meet its files.
class OutboxFiles : public testing::Test {
 protected:
  fs::path dir() const { return tmp_.path() / "cfx" / "outbox"; }
  fs::path rejected() const { return tmp_.path() / "cfx" / "rejected"; }

  testsupport::TempDir tmp_;
};

TEST_F(OutboxFiles, EachMessageIsOneFileOfItsEnvelopeUntilRemoved) {
  Outbox outbox(dir(), kRoomy);
  const std::string test = test_envelope("kav.s1", "CFX.Production.WorkStarted", 1);
  const std::string beat = test_envelope("kav.s1", "CFX.Heartbeat", 2);
  outbox.put(MessageKind::test, "kav.s1.CFX.Production.WorkStarted", test);
  outbox.put(MessageKind::heartbeat, "kav.s1.CFX.Heartbeat", beat);

  // Twenty digits hold the largest 64-bit number, and the leading zeros make the order of names
  // that of the numbers. The kind is part of the name, so a later run can recover it.
  EXPECT_EQ(names_in(dir()),
            (std::set<std::string>{"00000000000000000001.test.json", "00000000000000000002.heartbeat.json"}));
  EXPECT_EQ(tmp_.read("cfx/outbox/00000000000000000001.test.json"), test);
  EXPECT_EQ(outbox.size(), 2u);
  EXPECT_EQ(outbox.bytes(), test.size() + beat.size());

  const auto entries = outbox.next(0, 10);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].sequence, 1u);
  EXPECT_EQ(entries[0].kind, MessageKind::test);
  EXPECT_EQ(entries[0].subject, "kav.s1.CFX.Production.WorkStarted");
  EXPECT_EQ(entries[0].body, test);
  EXPECT_EQ(entries[1].kind, MessageKind::heartbeat);
  // next returns entries numbered above its first argument, at most as many as the second: after 1
  // just message 2 is left, and a limit of 1 cuts two down to one.
  EXPECT_EQ(outbox.next(1, 10).size(), 1u);
  EXPECT_EQ(outbox.next(0, 1).size(), 1u);

  outbox.remove(1);
  EXPECT_EQ(names_in(dir()), (std::set<std::string>{"00000000000000000002.heartbeat.json"}));
  EXPECT_EQ(outbox.bytes(), beat.size());
}

TEST_F(OutboxFiles, ALaterRunTakesUpWhatWasLeftInOrderAndNumbersOn) {
  {
    // The inner scope ends the first outbox before the second opens the folder. Numbers 3, 6, 9
    // and 12 are station messages, the other eight tests.
    Outbox first(dir(), kRoomy);
    for (int n = 1; n <= 12; ++n)
      first.put(n % 3 ? MessageKind::test : MessageKind::station, "kav.s1.CFX.X", test_envelope("kav.s1", "CFX.X", n));
    // One gap at the front and one in the middle, which leaves 10 of 12 and must not change the
    // numbers of the rest.
    first.remove(1);
    first.remove(5);
  }
  // a write a crash cut short
  tmp_.write("cfx/outbox/00000000000000000013.test.json.tmp", "{\"Mess");

  Outbox second(dir(), kRoomy);
  EXPECT_FALSE(fs::exists(dir() / "00000000000000000013.test.json.tmp"));
  const auto entries = second.next(0, 100);
  ASSERT_EQ(entries.size(), 10u);
  std::uint64_t previous = 0;
  for (const auto& entry : entries) {
    EXPECT_GT(entry.sequence, previous);
    previous = entry.sequence;
    // The file name holds no subject, so after a restart it has to come from the envelope inside.
    EXPECT_EQ(entry.subject, "kav.s1.CFX.X");
    EXPECT_EQ(entry.kind, entry.sequence % 3 ? MessageKind::test : MessageKind::station);
    EXPECT_EQ(nlohmann::json::parse(entry.body)["UniqueID"], "kav.s1-" + std::to_string(entry.sequence));
  }
  second.put(MessageKind::test, "kav.s1.CFX.X", test_envelope("kav.s1", "CFX.X", 13));
  // The cut-short file named 13 did not use up that number; the next one follows 12, the highest
  // taken up.
  EXPECT_EQ(second.next(12, 10).at(0).sequence, 13u);
}

TEST_F(OutboxFiles, WhatIsNoMessageGoesToTheRejectedFolderAndIsNamed) {
  const std::string good = test_envelope("kav.s1", "CFX.X", 7);
  struct Case {
    std::string name;
    std::string content;
  };
  // The bracket row and the 17 MiB string are valid JSON but no envelopes, and the third row lacks
  // most members. The last row has a good envelope under a kind that doesn't exist, so the name
  // alone is enough to refuse a file.
  const std::vector<Case> cases{
      {"00000000000000000001.test.json", "not json at all"},
      {"00000000000000000002.test.json", std::string(100, '[') + std::string(100, ']')},
      {"00000000000000000003.station.json", R"({"MessageName": "CFX.X"})"},
      {"00000000000000000004.test.json", "\"" + std::string(17u << 20, 'x') + "\""},
      {"notes.txt", "a line engineer's note"},
      {"00000000000000000005.other.json", good},
  };
  for (const auto& c : cases) tmp_.write("cfx/outbox/" + c.name, c.content);
  tmp_.write("cfx/outbox/00000000000000000006.test.json", good);
  // Has to exist before the outbox, whose constructor prints the names of the files it moves.
  testsupport::PrintCapture console;

  Outbox outbox(dir(), kRoomy);
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox.next(0, 10).at(0).sequence, 6u);
  EXPECT_EQ(names_in(dir()), (std::set<std::string>{"00000000000000000006.test.json"}));
  const auto moved = names_in(rejected());
  for (const auto& c : cases) {
    EXPECT_TRUE(moved.count(c.name)) << c.name;
    EXPECT_NE(console.text().find((dir() / c.name).string()), std::string::npos) << c.name;
  }
  EXPECT_EQ(tmp_.read("cfx/rejected/notes.txt"), "a line engineer's note");
  // numbering goes on after the kept file only
  outbox.put(MessageKind::test, "kav.s1.CFX.X", good);
  EXPECT_EQ(outbox.next(6, 1).at(0).sequence, 7u);
}

TEST_F(OutboxFiles, ARejectedMessageIsMovedAsideUnderItsOwnName) {
  Outbox outbox(dir(), kRoomy);
  const std::string body = test_envelope("kav.s1", "CFX.X", 1);
  outbox.put(MessageKind::test, "kav.s1.CFX.X", body);
  outbox.put(MessageKind::test, "kav.s1.CFX.X", body);
  // a file of that name from an earlier rejection stays
  tmp_.write("cfx/rejected/00000000000000000001.test.json", "older");
  testsupport::PrintCapture console;

  // The text is printed after the file's name. As 1 is already taken in the rejected folder, this
  // file gets the suffix .1 and the older one is not overwritten.
  outbox.reject(1, "was rejected by the broker");
  outbox.reject(2, "was rejected by the broker");
  EXPECT_EQ(outbox.size(), 0u);
  EXPECT_EQ(outbox.bytes(), 0u);
  EXPECT_EQ(tmp_.read("cfx/rejected/00000000000000000001.test.json"), "older");
  EXPECT_EQ(tmp_.read("cfx/rejected/00000000000000000001.test.json.1"), body);
  EXPECT_EQ(tmp_.read("cfx/rejected/00000000000000000002.test.json"), body);
  EXPECT_NE(console.text().find("00000000000000000002.test.json was rejected by the broker"), std::string::npos)
      << console.text();
}

TEST_F(OutboxFiles, AFolderThatCannotBeMadeIsAFileError) {
  // A plain file named cfx blocks the creation of cfx/outbox, and the constructor must report that
  // as the program's own FileError.
  tmp_.write("cfx", "a file where the folder should be");
  EXPECT_THROW(Outbox(dir(), kRoomy), common::FileError);
}

TEST_F(OutboxFiles, SlotThreadsPutWhileTheSenderTakesAndRemoves) {
  Outbox outbox(dir(), kRoomy);
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  // Starts at the full count, before a thread runs, so the loop below can't end early.
  std::atomic<int> putting{kThreads};
  std::vector<std::thread> slots;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is by reference and
    // stays alive until the joins.
    slots.emplace_back([&, t] {
      for (int n = 0; n < kEach; ++n)
        outbox.put(MessageKind::test, "kav.s1.CFX.X", test_envelope("kav.s1", "CFX.X", t * 1000 + n));
      --putting;
    });
  }
  std::set<std::string> seen;
  std::uint64_t cursor = 0;
  // A thread counts itself off after its last put. Once putting is seen as 0, size covers whatever
  // is left, so testing them in this order misses nothing.
  while (putting > 0 || outbox.size() > 0) {
    for (const auto& entry : outbox.next(cursor, 16)) {
      EXPECT_GT(entry.sequence, cursor);
      // The cursor moves only forward, so numbers must become visible in order. A message that
      // turned up late below it would not be returned again, and size would never reach 0.
      cursor = entry.sequence;
      EXPECT_TRUE(seen.insert(nlohmann::json::parse(entry.body)["UniqueID"].get<std::string>()).second);
      outbox.remove(entry.sequence);
    }
  }
  for (auto& slot : slots) slot.join();
  // 4 threads with 50 messages each make 200 different ids, as t * 1000 + n can't collide while n
  // stays below 50.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_TRUE(names_in(dir()).empty());
}

}  // namespace
