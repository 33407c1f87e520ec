/*
 * Checks the RFC 2217 client port against the project's own server over loopback TCP. What a test
 * writes to the port passes through the socket and the server into a PipeWire, where it is read as
 * device events; device_write sends bytes the other way. The fixture supplies a running server and
 * an open port, and tests that reconnect first wait until the wire has no host attached. The tests
 * without the fixture check how opening fails when the peer stays mute, the address is bad or
 * nobody listens.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "serial/port_factory.h"
#include "serial/rfc2217_port.h"
#include "serial/rfc2217_server.h"
#include "serial_test_util.h"

namespace {

using namespace std::chrono_literals;
using serial::Millis;
using serial::PipeWire;
using serial::SerialError;
using Clock = std::chrono::steady_clock;

using serialtest::all_bytes;
using serialtest::device_events;
using serialtest::since;

// The order of the members matters, as they are destroyed in reverse: the port goes first, then
// the server, and only then the log, the mutex and the wire that the server uses.
struct Rfc2217Fixture : testing::Test {
  std::shared_ptr<PipeWire> wire = std::make_shared<PipeWire>();
  std::vector<std::string> log;
  std::mutex log_mutex;
  serial::Rfc2217Server server{wire, "127.0.0.1", 0, [this](const std::string& line) {
                                 std::lock_guard lock(log_mutex);
                                 log.push_back(line);
                               }};
  std::unique_ptr<serial::SerialPort> port;

  // Port 0 lets the system pick a free port, so the URL is taken from the server after its start.
  void SetUp() override {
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

// The bytes include 255, which introduces a Telnet command and must be doubled in the stream. A
// missed escape in either direction would lose or alter data.
TEST_F(Rfc2217Fixture, EveryByteValueBothWays) {
  port->set_timeout(2000ms);
  const std::string bytes = all_bytes() + all_bytes();
  port->write(bytes);
  EXPECT_EQ(device_events(*wire), std::vector<std::string>{"data " + bytes});
  wire->device_write(bytes);
  EXPECT_EQ(port->read(bytes.size()), bytes);
}

TEST_F(Rfc2217Fixture, OneMebibyteIntactBothWays) {
  std::string big(1 << 20, '\0');
  // Each block of 256 bytes starts one higher than the block before, for example 0 at i = 0 and 1
  // at i = 256, so a lost or swapped block shows up.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  // The device side drains the wire while the main thread is still writing, then echoes what it
  // got. The deadline ends the loop if bytes go missing.
  std::thread device([&] {
    std::string got;
    const auto deadline = Clock::now() + 20s;
    while (got.size() < big.size() && Clock::now() < deadline) {
      if (auto event = wire->next_event(100ms); event && event->kind == PipeWire::Event::Kind::data) got += event->data;
    }
    EXPECT_TRUE(got == big) << "device got " << got.size() << " bytes";
    wire->device_write(got);
  });
  port->write(big);
  port->set_timeout(20000ms);
  // EXPECT_TRUE on the comparison keeps a failure from printing a mebibyte of data.
  EXPECT_TRUE(port->read(big.size()) == big);
  device.join();
}

TEST_F(Rfc2217Fixture, PurgeDropsInputOnBothSides) {
  port->set_timeout(300ms);
  wire->device_write("stale output\n");
  // Gives the stale bytes time to travel towards the client, so that the purge has to clear input
  // there as well.
  std::this_thread::sleep_for(50ms);
  port->reset_input_buffer();
  port->reset_output_buffer();
  wire->device_write("fresh\n");
  EXPECT_EQ(port->readline(), "fresh\n");
}

TEST_F(Rfc2217Fixture, SecondClientIsRefusedAndTheNextOneServed) {
  auto second = serial::make_port(server.url(), 115200);
  EXPECT_THROW(second->open(), SerialError);
  {
    std::lock_guard lock(log_mutex);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("refused"), std::string::npos) << log.back();
  }
  port->close();
  // The server notices the close a little later; opening before it lets go of the wire could be
  // refused like the attempt above.
  const auto deadline = Clock::now() + 2s;
  while (wire->host_attached() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  second->open();
  second->set_timeout(500ms);
  wire->device_write("next");
  EXPECT_EQ(second->read(4), "next");
}

TEST_F(Rfc2217Fixture, ServerGoneMidReadIsAnError) {
  port->set_timeout(10000ms);
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    server.stop();
  });
  const auto start = Clock::now();
  EXPECT_THROW(port->read(1), SerialError);
  // Far below the read timeout of 10 s, so the error must come from the lost connection.
  EXPECT_LT(since(start), 2000);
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
  EXPECT_LT(since(start), 2000);
  dropper.join();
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
  // Carries the moment of the close out of the thread, so the 50 ms limit does not include the 100
  // ms wait before it.
  std::promise<Clock::time_point> closed_at;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    closed_at.set_value(Clock::now());
    port->close();
  });
  EXPECT_THROW(port->read(1), SerialError);
  EXPECT_LT(since(closed_at.get_future().get()), 50);
  stopper.join();
  const auto deadline = Clock::now() + 2s;
  while (wire->host_attached() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  port->open();
  port->set_timeout(500ms);
  wire->device_write("again");
  EXPECT_EQ(port->read(5), "again");
}

// A TCP peer that takes the connection, agrees to RFC 2217 and then answers
// nothing more.
class SilentServer {
 public:
  explicit SilentServer(bool agree) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t size = sizeof address;
    // The address was bound with port 0, so the number the system chose is read back for url().
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, agree] {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      if (agree) {
        // The Telnet request DO for option 44, the COM port option of RFC 2217.
        const unsigned char do_com_port[] = {255, 253, 44};
        (void)!write(client, do_com_port, sizeof do_com_port);
      }
      char buffer[256];
      // Discards everything until the client hangs up. Keeping the connection open makes the
      // client meet silence, not a closed socket.
      while (read(client, buffer, sizeof buffer) > 0) {
      }
      close(client);
    });
  }
  ~SilentServer() {
    // Wakes the thread if it still waits in accept, so the join can finish when no client ever
    // came.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_;
  int port_ = 0;
  std::thread thread_;
};

TEST(Rfc2217Port, ServerThatNeverAnswersIsABoundedError) {
  // Without the agreement, opening fails in the negotiation; with it, opening gets as far as the
  // baud rate, which stays unanswered.
  for (bool agree : {false, true}) {
    SilentServer server(agree);
    const auto start = Clock::now();
    try {
      serial::open_port(server.url(), 115200);
      FAIL() << "opened";
    } catch (const SerialError& error) {
      const std::string expected =
          agree ? "no answer from the server to baud rate 115200" : "does not answer the RFC 2217 negotiation";
      EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
      // rfind with position 0 tests for a prefix: the message must begin with the port's URL.
      EXPECT_EQ(std::string(error.what()).rfind("could not open port " + server.url(), 0), 0u) << error.what();
    }
    EXPECT_LT(since(start), (serial::Rfc2217Port::kAnswerTimeout + 1000ms).count());
  }
}

TEST(Rfc2217Port, BadAddressOrNoServer) {
  EXPECT_THROW(serial::open_port("rfc2217://127.0.0.1", 115200), SerialError);
  EXPECT_THROW(serial::open_port("rfc2217://127.0.0.1:notaport", 115200), SerialError);
  std::string url;  // a port nobody listens on once the server is gone
  {
    SilentServer gone(false);
    url = gone.url();
  }
  try {
    serial::open_port(url, 115200);
    FAIL() << "opened";
  } catch (const SerialError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("could not open port " + url + ": ", 0), 0u) << error.what();
  }
}

}  // namespace
