/*
 * Runs the RFC 2217 client port over loopback TCP, mostly against the simulator's server with a
 * PipeWire as the device behind it. What the port writes or sets goes through telnet to the server
 * and comes out as wire events; device_write() feeds the way back. Small socket peers take the
 * server's place where a test needs one that stays silent, offers other options or floods the
 * client. Blocking reads are ended from a second thread. After a close, tests wait until the wire
 * has lost its host before they open again, because the server notices the close in its own time.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpSocket>
#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "modsim/rfc2217_server.h"
#include "serial/port_factory.h"
#include "serial/rfc2217_port.h"
#include "serial/serial_opt.h"
#include "serial/telnet_codec.h"
#include "serial_test_util.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using serial::Millis;
using serial::PipeWire;
using serial::PortOpenError;
using serial::SerialError;
using Clock = std::chrono::steady_clock;

using serialtest::all_bytes;
using serialtest::device_events;
using serialtest::since;

struct Rfc2217Fixture : testing::Test {
  // Member order matters here: wire, log and log_mutex are declared before the server that uses
  // them, and port comes last, so the client goes first on destruction and the log outlives the
  // server.
  std::shared_ptr<PipeWire> wire = std::make_shared<PipeWire>();
  std::vector<std::string> log;
  std::mutex log_mutex;
  modsim::Rfc2217Server server{wire, "127.0.0.1", 0, [this](const std::string& line) {
                                 std::lock_guard lock(log_mutex);
                                 log.push_back(line);
                               }};
  std::unique_ptr<serial::SerialPort> port;

  void SetUp() override {
    // The server must be listening before open_port(), which connects and negotiates before it
    // returns.
    server.start();
    port = serial::open_port(server.url(), 115200);
  }
};

TEST_F(Rfc2217Fixture, LineChangesAndRatesReachTheDeviceBeforeTheBytesAfterThem) {
  device_events(*wire, 50ms);  // whatever the opening did
  port->set_dtr(false);
  port->set_rts(true);
  port->write("x");
  port->set_dtr(true);
  port->set_rts(false);
  port->set_baudrate(460800);
  port->write("y");
  EXPECT_EQ(device_events(*wire),
            (std::vector<std::string>{"dtr off", "rts on", "data x", "dtr on", "rts off", "rate 460800", "data y"}));
  EXPECT_EQ(wire->baudrate(), 460800);
}

TEST_F(Rfc2217Fixture, EveryByteValueBothWays) {
  port->set_timeout(2000ms);
  // Twice over the 256 values, so 255 has to be escaped in each half. The device's events are
  // joined into one entry, however the stream was cut on the way.
  const std::string bytes = all_bytes() + all_bytes();
  port->write(bytes);
  EXPECT_EQ(device_events(*wire), std::vector<std::string>{"data " + bytes});
  wire->device_write(bytes);
  EXPECT_EQ(port->read(bytes.size()), bytes);
}

TEST_F(Rfc2217Fixture, OneMebibyteIntactBothWays) {
  std::string big(1 << 20, '\0');
  // Byte i is i * 7 plus the number of its 256-byte block. Bytes 0 and 1 are 0 and 7, while byte
  // 256 is 1, as 256 * 7 wraps to 0. A lost or swapped block therefore shows.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  // The device end has to read while the client writes, because the wire drops what goes beyond
  // its line buffer. It sends the data back only when it has all of it or its 20 s are over.
  std::thread device([&] {
    std::string got;
    const auto deadline = Clock::now() + 20s;
    while (got.size() < big.size() && Clock::now() < deadline) {
      if (auto event = wire->next_event(100ms); event && event->kind == PipeWire::Event::Kind::data) got += event->data;
    }
    // Compared inside EXPECT_TRUE so that a failure prints the size and not a mebibyte of data.
    EXPECT_TRUE(got == big) << "device got " << got.size() << " bytes";
    wire->device_write(got);
  });
  port->write(big);
  port->set_timeout(20000ms);
  EXPECT_TRUE(port->read(big.size()) == big);
  device.join();
}

// The server hands a client that reads nothing no more than its socket
// holds; the device's output waits on the wire, bounded there.
TEST_F(Rfc2217Fixture, DeviceOutputWaitsOnTheWireForAClientThatDoesNotRead) {
  // Offers 16 MiB in steps of 1 MiB. The pauses let the server move bytes on until the client's
  // side is full.
  for (int i = 0; i < 16; ++i) {
    wire->device_write(std::string(1 << 20, 'x'));
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);
  // A full line buffer shows that the server has stopped taking bytes; one that read on and stored
  // them itself would leave the wire emptier.
  EXPECT_EQ(wire->host_pending(), PipeWire::kLineBuffer);
}

TEST_F(Rfc2217Fixture, PurgeDropsInputOnBothSides) {
  port->set_timeout(300ms);
  wire->device_write("stale output\n");
  // Gives the stale line time to get past the wire, so that the purge has something to drop on the
  // way to the client.
  std::this_thread::sleep_for(50ms);
  port->reset_input_buffer();
  port->reset_output_buffer();
  // Written straight after the resets. A purge that reached the wire late would take this line
  // with it.
  wire->device_write("fresh\n");
  EXPECT_EQ(port->readline(), "fresh\n");
}

TEST_F(Rfc2217Fixture, SecondClientIsRefusedAndTheNextOneServed) {
  // make_port() builds the port without opening it, so the same object can be refused now and
  // opened again below.
  auto second = serial::make_port(server.url(), 115200);
  EXPECT_THROW(second->open(), SerialError);
  {
    // The server's callback appends to the log, so the test reads it under the same lock.
    std::lock_guard lock(log_mutex);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("refused"), std::string::npos) << log.back();
  }
  port->close();
  // The refusal above came from the first client's hold on the line. Opening before the server has
  // let go of the wire could be refused again, so wait, but for 2 s at most.
  const auto deadline = Clock::now() + 2s;
  while (wire->host_attached() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  second->open();
  second->set_timeout(500ms);
  wire->device_write("next");
  EXPECT_EQ(second->read(4), "next");
}

TEST_F(Rfc2217Fixture, ServerGoneMidReadIsAnError) {
  // Far above the 2 s limit below, so a read that merely timed out could not pass.
  port->set_timeout(10000ms);
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    server.stop();
  });
  const auto start = Clock::now();
  try {
    port->read(1);
    // ADD_FAILURE() and not FAIL(), which would return here and destroy a joinable std::thread,
    // and that ends the program.
    ADD_FAILURE() << "read";
  } catch (const PortOpenError& error) {
    ADD_FAILURE() << "an open port's failure told as one to open: " << error.what();
  } catch (const SerialError&) {
  }
  EXPECT_LT(since(start), testsupport::within(2000ms).count());
  stopper.join();
}

TEST_F(Rfc2217Fixture, DroppedClientIsAnErrorAndTheNextOneIsServed) {
  port->set_timeout(10000ms);
  std::thread dropper([&] {
    std::this_thread::sleep_for(100ms);
    server.drop_client();
  });
  const auto start = Clock::now();
  EXPECT_THROW(port->read(1), SerialError);
  EXPECT_LT(since(start), testsupport::within(2000ms).count());
  dropper.join();
  // The failed port is still closed explicitly before it is opened again.
  port->close();
  const auto deadline = Clock::now() + 2s;
  while (wire->host_attached() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  port->open();
  port->set_timeout(500ms);
  wire->device_write("back");
  EXPECT_EQ(port->read(4), "back");
}

TEST_F(Rfc2217Fixture, CloseFromAnotherThreadEndsABlockedRead) {
  port->set_timeout(5000ms);
  std::promise<Clock::time_point> closed_at;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    // Taken before close(), so the 50 ms cover the close and the reader's way out.
    closed_at.set_value(Clock::now());
    port->close();
  });
  EXPECT_THROW(port->read(1), SerialError);
  EXPECT_LT(since(closed_at.get_future().get()), testsupport::within(50ms).count());
  stopper.join();
  const auto deadline = Clock::now() + 2s;
  while (wire->host_attached() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  port->open();
  port->set_timeout(500ms);
  wire->device_write("again");
  EXPECT_EQ(port->read(5), "again");
}

// A socket listening for one connection on a free loopback port.
int listen_on_loopback(int& port) {
  // The zeroed address asks for port 0, so the kernel picks the number and getsockname() reports
  // it through port. The caller owns the returned descriptor.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Listening starts before the function returns, so a client may connect before the server's
  // thread has reached accept().
  listen(listener, 1);
  socklen_t size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return listener;
}

// A TCP peer that takes one connection, sends its greeting, keeps what the
// client sends and answers nothing more.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::string greeting = {}) {
    listener_ = listen_on_loopback(port_);
    // Started last, as the thread uses listener_. The greeting is captured by copy because the
    // parameter ends with the constructor.
    thread_ = std::thread([this, greeting] {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      (void)!write(client, greeting.data(), greeting.size());
      char buffer[256];
      ssize_t got = 0;
      // Goes on until the client closes its end, which is also what lets the thread finish.
      while ((got = read(client, buffer, sizeof buffer)) > 0) {
        std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(got));
        arrived_.notify_all();
      }
      close(client);
    });
  }
  ~ScriptedServer() {
    // On Linux the shutdown wakes a thread blocked in accept(), which close() alone would not do.
    // If a client was taken, join() waits until it has disconnected, so the client port must be
    // closed or destroyed before this server.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  // Whether the client has sent `bytes` (anywhere in its stream) within `wait`.
  bool received(const std::string& bytes, Millis wait = 2000ms) {
    // Searches the whole stream so far, so bytes that came before the call or in several reads are
    // found too.
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, wait, [&] { return received_.find(bytes) != std::string::npos; });
  }

 private:
  int listener_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;  // guards received_
  std::condition_variable arrived_;
  std::string received_;
};

std::string telnet_bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// IAC DO COM-PORT-OPTION: the peer's agreement to the option that the client offers.
const std::string kDoComPort = telnet_bytes({255, 253, 44});

// An RFC 2217 peer that agrees to everything and, once the client has sent
// "go", writes `total` bytes of a pattern as fast as TCP takes them.
class FloodServer {
 public:
  explicit FloodServer(std::size_t total) {
    listener_ = listen_on_loopback(port_);
    thread_ = std::thread([this, total] {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      // A blocking send, so a client that stops reading holds this thread here. MSG_NOSIGNAL turns
      // a vanished client into a false result instead of a SIGPIPE for the whole test program.
      auto send_all = [client](const std::string& bytes) {
        return send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
      };
      bool go = false;
      serial::telnet::Decoder decoder;
      decoder.on_data = [&](std::string_view data) { go = go || data.find("go") != std::string_view::npos; };
      // The payload is the option, the command and the value. The answer has the command raised by
      // kServerAnswer and the value unchanged, so the client finds each request granted as asked.
      decoder.on_subnegotiation = [&](std::string_view payload) {
        if (payload.size() < 2) return;
        send_all(serial::telnet::com_port_command(static_cast<std::uint8_t>(payload[1]) + serial::telnet::kServerAnswer,
                                                  payload.substr(2)));
      };
      send_all(kDoComPort);
      char buffer[256];
      ssize_t got = 0;
      // First phase: the decoder answers the negotiation as it reads, until "go" turns up in the
      // data.
      while (!go && (got = read(client, buffer, sizeof buffer)) > 0)
        decoder.feed({buffer, static_cast<std::size_t>(got)});
      while (go && sent_ < total) {
        const std::string block = pattern(sent_, std::min<std::size_t>(64 * 1024, total - sent_));
        if (!send_all(block)) break;
        // Counts what the kernel has accepted, which may be more than the client has read.
        sent_ += block.size();
      }
      // Keeps the connection up until the client closes it. Closing with unread input could make
      // TCP reset the connection and cost the client bytes still under way.
      while (read(client, buffer, sizeof buffer) > 0) {
      }
      close(client);
    });
  }
  ~FloodServer() {
    // As in ScriptedServer, the shutdown frees a blocked accept(), and the join needs the client
    // to be gone first.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  std::size_t sent() const { return sent_; }
  // Bytes `from` to `from + n` of the flood: letters, no LF, no IAC.
  static std::string pattern(std::size_t from, std::size_t n) {
    // The letters a to w repeat every 23 bytes, which does not divide the 64 KiB block. 65536
    // leaves a remainder of 9, so the second block starts with 'j', and a missing or doubled block
    // breaks the pattern.
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (from + i) % 23);
    return out;
  }

 private:
  static inline const std::string kDoComPort{'\xff', '\xfd', '\x2c'};
  int listener_;
  int port_ = 0;
  // Atomic because the test reads it while the server's thread is still sending.
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

// A client whose owner reads nothing (a line without end that never comes)
// holds a bounded input and holds the server back; reading lets the bytes
// come on, none lost.
TEST(Rfc2217Port, InputIsBoundedAndHoldsTheServerBack) {
  using serial::Rfc2217Port;
  constexpr std::size_t kTotal = 32u << 20;
  FloodServer server(kTotal);
  auto port = serial::open_port(server.url(), 115200);
  auto& rfc2217 = dynamic_cast<Rfc2217Port&>(*port);
  port->write("go");
  port->set_timeout(500ms);
  // The flood has no LF, so the line never ends, and the time-out hands over everything the port
  // had buffered, which must be exactly the limit.
  std::string got = port->readline();
  EXPECT_EQ(got.size(), Rfc2217Port::kInputLimit);
  // The peak may pass the limit by up to one socket buffer.
  EXPECT_LE(rfc2217.buffered_input_peak(),
            Rfc2217Port::kInputLimit + static_cast<std::size_t>(Rfc2217Port::kSocketBuffer));
  EXPECT_LT(server.sent(), kTotal);  // the rest waits on the server's side

  port->set_timeout(2000ms);
  while (got.size() < kTotal) {
    // Each read frees room in the input, which lets the held-back server go on sending.
    const std::string more = port->read(std::min<std::size_t>(Rfc2217Port::kInputLimit, kTotal - got.size()));
    // Nothing for 2 s means the flood has dried up; without this a lost byte would keep the loop
    // running for good.
    if (more.empty()) break;
    got += more;
  }
  EXPECT_EQ(got.size(), kTotal);
  EXPECT_TRUE(got == FloodServer::pattern(0, kTotal)) << "bytes lost or out of order";
}

TEST(Rfc2217Port, ServerThatNeverAnswersIsABoundedError) {
  // The two cases stop at different steps: a silent peer fails the option negotiation, while one
  // that agrees but says no more fails at the first setting, the baud rate.
  for (bool agree : {false, true}) {
    ScriptedServer server(agree ? kDoComPort : "");
    const auto start = Clock::now();
    try {
      serial::open_port(server.url(), 115200);
      FAIL() << "opened";
    } catch (const PortOpenError& error) {
      const std::string text = error.what();
      const std::string expected =
          agree ? "no answer from the server to baud rate 115200" : "does not answer the RFC 2217 negotiation";
      EXPECT_NE(text.find(expected), std::string::npos) << text;
      EXPECT_EQ(text.rfind("could not open port " + server.url(), 0), 0u) << text;
      // The search starts at 1, so it finds a second prefix only. The error must not be wrapped
      // twice on its way up.
      EXPECT_EQ(text.find("could not open port", 1), std::string::npos) << text;
    }
    EXPECT_LT(since(start), (serial::Rfc2217Port::kAnswerTimeout + testsupport::within(1000ms)).count());
  }
}

TEST(Rfc2217Port, BadAddressOrNoServer) {
  EXPECT_THROW(serial::open_port("rfc2217://127.0.0.1", 115200), PortOpenError);
  EXPECT_THROW(serial::open_port("rfc2217://127.0.0.1:notaport", 115200), PortOpenError);
  // Strings that a lenient number parser might let through: trailing characters, 0, one above the
  // largest port 65535, a sign, a number too long for an integer, and nothing at all. The expected
  // message shows that the address is refused as such, not after a failed connect.
  for (const char* port : {"4000 ", "4000x", "0", "65536", "-1", "99999999999999999999", ""}) {
    const std::string url = std::string("rfc2217://127.0.0.1:") + port;
    try {
      serial::open_port(url, 115200);
      ADD_FAILURE() << url;
    } catch (const PortOpenError& error) {
      EXPECT_NE(std::string(error.what()).find("expected rfc2217://HOST:PORT"), std::string::npos) << error.what();
    }
  }
  std::string url;  // a port nobody listens on once the server is gone
  {
    // The destructor closes the listening socket, so the number in url is a real port that now
    // refuses connections.
    ScriptedServer gone;
    url = gone.url();
  }
  try {
    serial::open_port(url, 115200);
    FAIL() << "opened";
  } catch (const PortOpenError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("could not open port " + url + ": ", 0), 0u) << error.what();
  }
}

TEST(Rfc2217Port, RefusesWhatTheServerOffersOrAsksBeyondOurOptions) {
  // DO TERMINAL-TYPE, WILL COM-PORT-OPTION (the server as a client), WILL ECHO
  ScriptedServer server(kDoComPort + telnet_bytes({255, 253, 24, 255, 251, 44, 255, 251, 1}));
  // The peer agrees to the option but answers no setting, so open() would stay blocked. It runs on
  // another thread while this one watches the replies.
  auto port = serial::make_port(server.url(), 115200);
  auto opening = std::async(std::launch::async, [&] { port->open(); });
  EXPECT_TRUE(server.received(telnet_bytes({255, 252, 24})));  // WONT
  EXPECT_TRUE(server.received(telnet_bytes({255, 254, 44})));  // DONT
  EXPECT_TRUE(server.received(telnet_bytes({255, 254, 1})));   // DONT
  // Ends the pending open() instead of waiting for its answer time-out.
  port->close();
  EXPECT_THROW(opening.get(), SerialError);
}

TEST(Rfc2217Server, RefusesOptionsItDoesNotOffer) {
  modsim::Rfc2217Server server(std::make_shared<PipeWire>(), "127.0.0.1", 0, [](const std::string&) {});
  server.start();
  // A bare socket, because the test has to send requests in its own order and see the raw replies.
  QTcpSocket raw;
  raw.connectToHost("127.0.0.1", server.port());
  ASSERT_TRUE(raw.waitForConnected(2000));
  // asked to do COM-PORT-OPTION (the client's part), ECHO, TERMINAL-TYPE
  const std::string asks = telnet_bytes({255, 253, 44, 255, 253, 1, 255, 253, 24});
  raw.write(asks.data(), static_cast<qint64>(asks.size()));
  std::string got;
  const auto deadline = Clock::now() + 2s;
  // One WONT for each DO, looked for as one run, so the replies must come in the order of the
  // requests with nothing between them.
  const std::string wanted = telnet_bytes({255, 252, 44, 255, 252, 1, 255, 252, 24});
  while (got.find(wanted) == std::string::npos && Clock::now() < deadline) {
    // waitForReadyRead() drives the socket by itself, as no event loop runs here. Short waits let
    // the loop check its deadline.
    if (raw.waitForReadyRead(50)) got += raw.readAll().toStdString();
  }
  EXPECT_NE(got.find(wanted), std::string::npos);
}

// A server of our own on a fresh wire, with the quirks of a real one.
struct QuirkyServer {
  std::shared_ptr<PipeWire> wire = std::make_shared<PipeWire>();
  modsim::Rfc2217Server server{wire, "127.0.0.1", 0, [](const std::string&) {}};

  explicit QuirkyServer(const modsim::Rfc2217Server::Quirks& quirks) {
    // Set before start(), so that they already hold for the first client's negotiation.
    server.set_quirks(quirks);
    server.start();
  }
};

TEST(Rfc2217Port, OpeningAsksForNoFlowControl) {
  using Flow = modsim::Rfc2217Server::Quirks::FlowAnswer;
  struct Case {
    Flow answer;
    Millis delay;
    const char* refusal;  // nullptr: the port opens
  };
  const Case cases[] = {
      {Flow::no_flow, 0ms, nullptr},
      {Flow::none, 300ms, nullptr},  // as ser2net in front of a pty
      {Flow::hardware, 0ms, "the server keeps hardware flow control"},
      {Flow::software, 300ms, "the server keeps software flow control"},  // late, still heard
  };
  for (const Case& c : cases) {
    // The quirks take the delay first and the flow answer second, the reverse of the order in
    // Case.
    QuirkyServer quirky({c.delay, c.answer});
    const auto start = Clock::now();
    try {
      serial::open_port(quirky.server.url(), 115200);
      // Reached only if the port opened, which is right just for the cases without a refusal text.
      EXPECT_EQ(c.refusal, nullptr) << "opened";
    } catch (const SerialError& error) {
      ASSERT_NE(c.refusal, nullptr) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
    }
    // Holds for the case without a flow answer too, so the port must not wait out its full answer
    // time for that.
    EXPECT_LT(since(start), serial::Rfc2217Port::kAnswerTimeout.count());
  }
}

TEST(Rfc2217Port, BothLinesOfAResetStepChangeTogetherDespiteLateAnswers) {
  QuirkyServer quirky({300ms, modsim::Rfc2217Server::Quirks::FlowAnswer::none});
  auto port = serial::open_port(quirky.server.url(), 115200);
  device_events(*quirky.wire, 50ms);  // whatever the opening did
  const auto start = Clock::now();
  // With both delays at zero, the time between the steps comes from waiting for the server's late
  // answers.
  serial::kav_set_reboot(*port, "download", 0.0, 0.0);
  const auto took = since(start);
  std::vector<std::string> lines;
  std::vector<Clock::time_point> at;
  while (auto event = quirky.wire->next_event(100ms)) {
    lines.push_back((event->kind == PipeWire::Event::Kind::dtr ? "dtr " : "rts ") +
                    std::string(event->level ? "on" : "off"));
    // The wire's own time stamp and not the time of reading, since the events are collected only
    // after the whole sequence is over.
    at.push_back(event->at);
  }
  ASSERT_EQ(lines, (std::vector<std::string>{"dtr off", "rts on", "dtr on", "rts off"}));
  auto apart = [&](std::size_t a, std::size_t b) { return std::chrono::duration_cast<Millis>(at[b] - at[a]).count(); };
  // Events 0 and 1 are the first step, 2 and 3 the second. Waiting for an answer between the two
  // lines of a step would put about 300 ms between them.
  EXPECT_LT(apart(0, 1), 30);
  EXPECT_LT(apart(2, 3), 30);
  // Answers come 300 ms late, so 250 leaves some room. Two steps take about 600 ms, whereas four
  // answers awaited one by one would take about 1200 ms.
  EXPECT_GE(apart(1, 2), 250);                           // each step waits for its answers
  EXPECT_LT(took, testsupport::within(1000ms).count());  // both answers of a step awaited together
}

TEST(Rfc2217Port, HostLookupCountsAgainstTheConnectTimeAndTheClose) {
  {
    QuirkyServer quirky({});
    // A name instead of an address, so this port goes through the normal lookup.
    auto port = serial::open_port("rfc2217://localhost:" + std::to_string(quirky.server.port()), 115200);
    EXPECT_TRUE(port->is_open());
  }
  auto hang = std::make_shared<std::promise<void>>();
  // A lookup that hangs until the promise is set. It holds its own copy of the shared future, so
  // several lookups can wait on it, even after their port is gone.
  const auto resolve = [released = hang->get_future().share()](const QString&) {
    released.wait();
    return QHostInfo();
  };
  const std::string url = "rfc2217://station-pc.invalid:4000";
  {
    serial::Rfc2217Port port(url, 115200, resolve);
    const auto start = Clock::now();
    try {
      port.open();
      FAIL() << "opened";
    } catch (const SerialError& error) {
      EXPECT_NE(std::string(error.what()).find("host lookup timed out"), std::string::npos) << error.what();
    }
    // The port also leaves scope with its lookup still hanging, so neither open() nor the
    // destructor may wait for it.
    EXPECT_LT(since(start), (serial::Rfc2217Port::kConnectTimeout + testsupport::within(500ms)).count());
  }
  {
    serial::Rfc2217Port port(url, 115200, resolve);
    auto opening = std::async(std::launch::async, [&] { port.open(); });
    std::this_thread::sleep_for(100ms);
    const auto closed_at = Clock::now();
    // Closes while open() is still in the lookup, which must end at once and not at the connect
    // time-out.
    port.close();
    EXPECT_THROW(opening.get(), SerialError);
    EXPECT_LT(since(closed_at), testsupport::within(50ms).count());
  }
  // Releases the lookups left waiting by both ports, so that they can finish.
  hang->set_value();
  {
    // A lookup that fails straight away must be told as an unknown host, not as a time-out.
    serial::Rfc2217Port port(url, 115200, [](const QString&) {
      QHostInfo info;
      info.setError(QHostInfo::HostNotFound);
      info.setErrorString("Host not found");
      return info;
    });
    try {
      port.open();
      FAIL() << "opened";
    } catch (const SerialError& error) {
      EXPECT_NE(std::string(error.what()).find("host station-pc.invalid not found"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
