// The status service against clients that are not polite: floods that never
// read, silent connections, half-closed requests, unknown slots, forged
// console lines, deep requests and peers outside service_allow.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.h"
#include "service_fixture.h"
#include "status/console_text.h"
#include "status/globalvar.h"
#include "status/tool_test_status_service.h"
#include "support/resident_memory.h"
#include "support/status_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using status::StoreValue;
using statustest::one_receive;
using statustest::RawClient;
using statustest::StatusClient;
namespace gv = status::globalvar;

// Tests the condition before the clock, so it is tried at least once; a wait may overrun the limit
// by one 10 ms sleep and the last check.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class HostileClient : public statustest::ServiceTest {
 protected:
  // Serial numbers long enough that each status answer for "all" is about 4 KB.
  void long_serial_numbers() {
    StatusClient client(port());
    for (int n = 1; n <= 4; ++n) {
      // Four numbers of 900 letters make 3600 bytes, which with the rest of the answer gives the
      // size above. Letters need no JSON escaping.
      const std::string sn(900, static_cast<char>('A' + n));
      ASSERT_EQ(client.ask(R"({"cmd": "sn", "dut": )" + std::to_string(n) + R"(, "sn_val": ")" + sn + "\"}"),
                R"({"result": "success"})");
    }
  }
};

TEST_F(HostileClient, SixtyFourFloodersThatNeverReadKeepTheStationSmall) {
  SKIP_UNDER_SANITIZER();
  start();
  long_serial_numbers();
  // Measured after the long serial numbers are stored, so that only growth during the flood
  // counts.
  const long before = testsupport::resident_kib();
  constexpr long kBoundKib = 64 * 1024;
  std::atomic<bool> stop{false};
  std::atomic<long> peak{before};
  std::vector<std::thread> flooders;
  for (int i = 0; i < 64; ++i) {
    flooders.emplace_back([&] {
      // The small receive buffer fills after about one answer, so what is not read soon backs up
      // into the service.
      RawClient client(port(), "127.0.0.1", 4096);
      const std::string burst = [] {
        std::string text;
        // Each request is padded to 1024 bytes, so a burst is 64 KiB.
        for (int k = 0; k < 64; ++k) text += one_receive(R"({"cmd": "status_req", "dut": "all"})");
        return text;
      }();
      pollfd writable{client.fd(), POLLOUT, 0};
      while (!stop) {
        // The 50 ms timeout lets the thread see stop even when its socket never becomes writable.
        if (::poll(&writable, 1, 50) <= 0) continue;
        // EAGAIN only means that the send buffer is full; another error, such as a connection
        // closed by the service, ends this flooder.
        if (::send(client.fd(), burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) break;
      }
    });
  }
  // a station that buffers what floods in grows by GiB a second: the flood
  // ends as soon as the bound is passed
  const auto end = Clock::now() + 3s;
  while (Clock::now() < end && peak - before < kBoundKib) {
    peak = std::max(peak.load(), testsupport::resident_kib());
    std::this_thread::sleep_for(20ms);
  }
  // Set before the joins, since flooders whose connections stay open loop until they see it.
  stop = true;
  for (auto& flooder : flooders) flooder.join();
  EXPECT_LT(peak - before, kBoundKib) << "resident memory grew from " << before << " KiB to " << peak << " KiB";
}

TEST_F(HostileClient, AStormOfConnectionsKeepsTheStationSmall) {
  SKIP_UNDER_SANITIZER();
  start();
  const long before = testsupport::resident_kib();
  std::atomic<bool> stop{false};
  std::atomic<long> made{0};
  // each connection the service closes to make room is opened again at once
  std::thread storm([&] {
    std::vector<std::unique_ptr<RawClient>> held;
    // 300 connections are far more than the 64 served by default, so each replacement forces
    // another one out and the storm feeds itself.
    for (int i = 0; i < 300; ++i) held.push_back(std::make_unique<RawClient>(port()));
    std::vector<pollfd> watched(held.size());
    while (!stop) {
      // Filled anew each round because replaced clients have new descriptors.
      for (std::size_t i = 0; i < held.size(); ++i) watched[i] = {held[i]->fd(), POLLIN, 0};
      if (::poll(watched.data(), watched.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < held.size(); ++i) {
        if (watched[i].revents == 0) continue;
        // The new client connects before the assignment destroys the old one, so both descriptors
        // are open for a moment.
        held[i] = std::make_unique<RawClient>(port());
        ++made;
      }
    }
  });
  long peak = before;
  // Sampling goes on up to 64 MiB of growth, twice the bound checked below, so a failure shows how
  // far memory really went.
  for (const auto end = Clock::now() + 3s; Clock::now() < end && peak - before < 64 * 1024;) {
    peak = std::max(peak, testsupport::resident_kib());
    std::this_thread::sleep_for(20ms);
  }
  stop = true;
  storm.join();
  // Counts replacements only, not the first 300; without this check the memory bound could pass
  // with hardly any load.
  EXPECT_GT(made, 1000) << "no storm";
  EXPECT_LT(peak - before, 32 * 1024) << "resident memory grew from " << before << " KiB to " << peak << " KiB";
}

TEST_F(HostileClient, SixtyFourSilentConnectionsDoNotLockTheControllerOut) {
  start();
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 64; ++i) silent.push_back(std::make_unique<RawClient>(port()));
  // connect() can succeed before the service has accepted, so the test waits for the service's own
  // count before adding the 65th connection.
  ASSERT_TRUE(eventually([&] { return service_->connections() == 64; }, 5s));
  const auto asked = Clock::now();
  StatusClient controller(port());
  EXPECT_EQ(controller.ask(R"({"cmd": "status_req", "dut": 1})", 1s),
            R"({"status": "null", "sn": "", "kav_mac": "", "cmd": "status_rsp", "dut": 1})");
  EXPECT_LT(Clock::now() - asked, 1s);
  // The text stops before the port, which the system picks anew for each connection.
  EXPECT_NE(console_.text().find("64 connections served, closed the one from ('127.0.0.1', "), std::string::npos);
}

TEST_F(HostileClient, TheConnectionLongestWithoutARequestMakesRoom) {
  // The second option is the connection limit, here three, so the fourth and fifth clients each
  // push one out.
  start({1800s, 3, ""});
  RawClient first(port());
  // Waiting for each count fixes the order in which the service sees the connections, on which the
  // rest of the test depends.
  ASSERT_TRUE(eventually([&] { return service_->connections() == 1; }, 5s));
  StatusClient asking(port());
  ASSERT_TRUE(eventually([&] { return service_->connections() == 2; }, 5s));
  RawClient third(port());
  ASSERT_TRUE(eventually([&] { return service_->connections() == 3; }, 5s));
  // asking has sent a request since the third came: the first and then the
  // third have gone longest without one
  ASSERT_EQ(asking.ask(R"({"cmd": "qr_code", "dut": 1, "sn_val": "X"})"), "{}");
  bool closed = false;
  StatusClient fourth(port());
  first.read_until_closed(closed, 5s);
  EXPECT_TRUE(closed) << "the first connection goes";
  // Now asking has the oldest connection but a recent request, so the third must go instead.
  StatusClient fifth(port());
  third.read_until_closed(closed, 5s);
  EXPECT_TRUE(closed) << "then the third";
  // Both survivors must still get answers, not merely look connected.
  EXPECT_EQ(asking.ask(R"({"cmd": "qr_code", "dut": 1, "sn_val": "Y"})"), "{}");
  EXPECT_EQ(fourth.ask(R"({"cmd": "qr_code", "dut": 1, "sn_val": "Z"})"), "{}");
}

TEST_F(HostileClient, AResponseNeverReadEndsItsConnectionAtTheDeadline) {
  // The first option is the deadline, cut to 500 ms so that the stalled answer ends within the
  // test's wait.
  start({500ms, 64, ""});
  long_serial_numbers();
  std::thread flood([&] {
    RawClient client(port(), "127.0.0.1", 4096);
    // far more answers than the kernel buffers between the two hold
    for (int i = 0; i < 20000; ++i) {
      if (!client.send_all(one_receive(R"({"cmd": "status_req", "dut": "all"})"))) break;
    }
  });
  const bool ended = eventually([&] { return console_.text().find(" connect is close\n") != std::string::npos; }, 15s);
  // A plain EXPECT, because an ASSERT would return here and destroy a thread not yet joined, which
  // terminates the program.
  EXPECT_TRUE(ended) << "the unread connection is still served";
  EXPECT_TRUE(eventually([&] { return service_->connections() == 0; }, 5s));
  flood.join();
}

TEST_F(HostileClient, ARequestFollowedByTheEndOfSendingIsAnswered) {
  start();
  RawClient client(port());
  ASSERT_TRUE(client.send_all(R"({"cmd": "status_req", "dut": "all"})"));
  // Shuts down only the sending half; the answer can still arrive on the other.
  client.end_sending();
  bool closed = false;
  EXPECT_EQ(client.read_until_closed(closed),
            R"({"status": "null,null,null,null", "kav_mac": ",,,", "sn": ",,,", "cmd": "status_rsp", "dut": "all"})");
  EXPECT_TRUE(closed);
}

TEST_F(HostileClient, SlotsOtherThanTheFourKeepNothing) {
  start();
  StatusClient client(port());
  // The values are pasted into the JSON as they stand, so "12" in quotes is a string and the
  // others are numbers, the last too large for 32 bits.
  for (const std::string dut : {"0", "5", "7", "-1", "\"12\"", "99999999999"}) {
    // The answer is the same as for a real slot; only the store, read further down, shows that
    // nothing was kept.
    EXPECT_EQ(client.ask(R"({"cmd": "sn", "dut": )" + dut + R"(, "sn_val": "S"})"), R"({"result": "success"})");
    EXPECT_EQ(client.ask(R"({"cmd": "qr_code", "dut": )" + dut + R"(, "sn_val": "S"})"), "{}");
    EXPECT_EQ(client.ask(R"({"cmd": "start_ctl", "dut": )" + dut + R"(, "sn": "S"})"),
              R"({"cmd": "start_ctl", "dut": )" + dut + "}");
  }
  // Mixes two unknown slots with a real one: the bad parts are skipped without losing SN2.
  EXPECT_EQ(client.ask(R"({"cmd": "tarnix_sn", "sn_val": "SN7:X;SN0:Y;SN2:Z"})"), R"({"result": "success"})");
  EXPECT_EQ(client.ask(R"({"cmd": "status_req", "dut": 7})"),
            R"({"status": "null", "sn": "null", "kav_mac": "null", "cmd": "status_rsp", "dut": 7})");
  for (const char* key : {"sn_dut0", "sn_dut5", "sn_dut7", "sn_dut-1", "sn_dut12", "sn_dut99999999999", "ctl_dut0",
                          "ctl_dut5", "ctl_dut7", "ctl_dut12"}) {
    EXPECT_EQ(gv::get_value(key), StoreValue("null")) << key;
  }
  EXPECT_EQ(gv::get_value("sn_dut2"), StoreValue("Z")) << "a slot of the station still takes its serial number";
}

TEST_F(HostileClient, RequestTextCannotForgeAConsoleLine) {
  start();
  // Tries a line break to start a fake service line, and an escape sequence that clears a
  // terminal.
  const std::string forged = "x\nstatus service: listening on 6.6.6.6:1\r\n\x1b[2J" + std::string(300, 'y');
  StatusClient client(port());
  EXPECT_EQ(client.ask(forged, 2s), std::nullopt);
  ASSERT_TRUE(
      eventually([&] { return console_.text().find("the req are not a json string") != std::string::npos; }, 2s));
  const std::string text = console_.text();
  EXPECT_EQ(text.find("\nstatus service: listening on 6.6.6.6"), std::string::npos) << text;
  // The cut counts characters before escaping: the part ahead of the 'y's is 46 long, so 200 - 46
  // = 154 of them are shown, though each escaped byte takes four characters on the console.
  const std::size_t head = forged.size() - 300;
  const std::string shown =
      "the req are not a json string x\\x0astatus service: listening on 6.6.6.6:1\\x0d\\x0a\\x1b[2J" +
      std::string(200 - head, 'y') + "...\n";
  EXPECT_NE(text.find(shown), std::string::npos) << text;
}

TEST_F(HostileClient, ADeepRequestIsRefusedAndTheServiceGoesOn) {
  start();
  StatusClient client(port());
  // 400 nested arrays inside the object, well past the limit of 64 levels named in the console
  // message.
  const std::string deep =
      R"({"cmd": "sn", "dut": 1, "sn_val": )" + std::string(400, '[') + std::string(400, ']') + "}";
  EXPECT_EQ(client.ask(deep, 2s), std::nullopt);
  EXPECT_TRUE(client.closed_by_service());
  EXPECT_EQ(gv::get_value("sn_dut1"), StoreValue(""));
  EXPECT_NE(console_.text().find("status service: request refused: nested deeper than 64 levels"), std::string::npos);
  StatusClient next(port());
  // Moderate nesting is still accepted, and on a new connection, so the refusal cost only the
  // client that caused it.
  EXPECT_EQ(next.ask(R"({"cmd": "sn", "dut": 1, "sn_val": [[["three levels"]]]})"), R"({"result": "success"})");
}

TEST_F(HostileClient, PeersOutsideServiceAllowAreClosedAndNamedOnce) {
  start({1800s, 64, "127.0.0.2, 10.0.0.0/8, ::1"});
  bool closed = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    RawClient outsider(port(), "127.0.0.3");
    // The connection itself succeeds; the peer is turned away only afterwards, by being closed.
    ASSERT_TRUE(outsider.connected());
    // The result is ignored because the service may close the connection before the bytes are
    // sent.
    outsider.send_all(R"({"cmd": "start_ctl", "dut": 1})");
    EXPECT_EQ(outsider.read_until_closed(closed), "");
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(gv::get_value("ctl_dut1"), StoreValue(0));
  RawClient allowed(port(), "127.0.0.2");
  allowed.send_all(R"({"cmd": "qr_code", "dut": 1, "sn_val": "X"})");
  allowed.end_sending();
  EXPECT_EQ(allowed.read_until_closed(closed), "{}");
  const std::string text = console_.text();
  const std::string refused = "status service: 127.0.0.3 is not in service_allow, closed its connection\n";
  ASSERT_NE(text.find(refused), std::string::npos) << text;
  // The first and last occurrence are the same, so three refused attempts left a single line.
  EXPECT_EQ(text.find(refused), text.rfind(refused)) << "named once";
  EXPECT_EQ(text.find("got connection from ('127.0.0.3'"), std::string::npos);
}

TEST(ConsoleText, CutsAtTwoHundredCharactersAndEscapesControlBytes) {
  // In the last case 199 letters and two three-byte characters make 201 characters but 205 bytes;
  // the cut falls after the first of the two, not at byte 200.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain", "plain"},
      {"a\tb\x7f\x01", "a\\x09b\\x7f\\x01"},
      {std::string(200, 'z'), std::string(200, 'z')},
      {std::string(201, 'z'), std::string(200, 'z') + "..."},
      // a character of several bytes counts once and is never split
      {std::string(199, 'z') + "\xE2\x82\xAC\xE2\x82\xAC", std::string(199, 'z') + "\xE2\x82\xAC..."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(status::console_text(in), out) << in;
}

}  // namespace
