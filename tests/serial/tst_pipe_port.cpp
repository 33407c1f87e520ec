/*
 * Tests the in-process serial line: a PipePort is the host end, and the test plays the device
 * through the PipeWire behind it. The device sends with device_write() and receives data and line
 * changes as one ordered stream of events. By default the wire delivers at once; built with true
 * it paces the bytes by the baud rate, which the timing and discard tests use. Upper time limits
 * go through testsupport::within(), lower ones are plain numbers.
 */
#include "serial/pipe_port.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "serial/port_factory.h"
#include "serial_test_util.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using serial::Millis;
using serial::PipePort;
using serial::PipeWire;
using Event = PipeWire::Event;
using Clock = std::chrono::steady_clock;

using serialtest::device_events;
using serialtest::since;

// Everything the device end receives within `wait`, data joined.
std::string device_reads(PipeWire& wire, std::size_t n, Millis wait = 2000ms) {
  // Returns as soon as n bytes are there, and may return more, since an event is appended whole.
  // Line and rate events met on the way are consumed and dropped.
  std::string data;
  const auto deadline = Clock::now() + wait;
  while (data.size() < n && Clock::now() < deadline) {
    // The short wait makes the loop look at the deadline again at least about every 20 ms.
    if (auto event = wire.next_event(20ms); event && event->kind == Event::Kind::data) data += event->data;
  }
  return data;
}

struct PipeFixture : testing::Test {
  // Declared before port, whose initializer uses it.
  std::shared_ptr<PipeWire> wire = std::make_shared<PipeWire>();
  PipePort port{wire, 115200, "pipe-test"};
  void SetUp() override { port.open(); }
};

TEST_F(PipeFixture, ReadReturnsAtNBytesOrAtTheTimeout) {
  port.set_timeout(2000ms);
  wire->device_write("abcdef");
  auto start = Clock::now();
  EXPECT_EQ(port.read(4), "abcd");
  // Four of the six bytes answer the read, so it must not wait for the time-out. "ef" stays
  // buffered for the next call.
  EXPECT_LT(since(start), testsupport::within(100ms).count());
  EXPECT_EQ(port.read(2), "ef");

  port.set_timeout(150ms);
  wire->device_write("xy");
  start = Clock::now();
  EXPECT_EQ(port.read(10), "xy");
  // Two bytes of ten do not complete the read, so it waits out the full 150 ms and then hands over
  // what it has.
  EXPECT_GE(since(start), 150);
  EXPECT_LT(since(start), testsupport::within(400ms).count());

  // The bytes come in two parts at about 50 and 80 ms, so the read has to go on waiting after the
  // first.
  std::thread late([&] {
    std::this_thread::sleep_for(50ms);
    wire->device_write("12");
    std::this_thread::sleep_for(30ms);
    wire->device_write("34");
  });
  port.set_timeout(2000ms);
  start = Clock::now();
  EXPECT_EQ(port.read(4), "1234");  // joined across writes, returned when complete
  EXPECT_LT(since(start), testsupport::within(1000ms).count());
  late.join();
}

TEST_F(PipeFixture, ZeroTimeoutGivesWhatIsBufferedAtOnce) {
  port.set_timeout(0ms);
  const auto start = Clock::now();
  // An empty string is the answer when nothing is buffered; a time-out is not an error.
  EXPECT_EQ(port.read(10), "");
  wire->device_write("abc");
  EXPECT_EQ(port.read(10), "abc");
  EXPECT_EQ(port.readline(), "");
  EXPECT_LT(since(start), testsupport::within(50ms).count());
}

TEST_F(PipeFixture, ReadlineEndsAtLfOrTimeout) {
  port.set_timeout(150ms);
  wire->device_write("one\r\ntwo\nthr");
  EXPECT_EQ(port.readline(), "one\r\n");
  EXPECT_EQ(port.readline(), "two\n");
  const auto start = Clock::now();
  EXPECT_EQ(port.readline(), "thr");  // what came within the time-out
  EXPECT_GE(since(start), 150);
  // The "thr" handed out above is gone from the buffer, so the line that ends now is "ee\n" and
  // not "three\n".
  wire->device_write("ee\nfour");
  EXPECT_EQ(port.readline(), "ee\n");
  EXPECT_EQ(port.read(4), "four");
}

TEST_F(PipeFixture, DiscardInputDropsWhatArrived) {
  port.set_timeout(100ms);
  wire->device_write("old junk\n");
  // Taking three bytes leaves " junk\n" behind. Without the reset the readline() below would
  // return that first.
  EXPECT_EQ(port.read(3), "old");
  port.reset_input_buffer();
  wire->device_write("new\n");
  EXPECT_EQ(port.readline(), "new\n");
}

TEST_F(PipeFixture, LineAndRateChangesReachTheDeviceInOrderWithData) {
  port.write("a");
  port.set_rts(true);
  port.set_dtr(false);
  port.write("b");
  port.set_baudrate(921600);
  port.set_baudrate(921600);  // no change, no event
  port.write("c");
  port.set_rts(false);

  const auto seen = device_events(*wire, 50ms);
  // The list starts with "data a", so opening the port must not leave an event of its own on the
  // wire.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"data a", "rts on", "dtr off", "data b", "rate 921600", "data c", "rts off"}));
  EXPECT_EQ(wire->baudrate(), 921600);
  EXPECT_FALSE(wire->dtr());
  EXPECT_FALSE(wire->rts());
}

TEST_F(PipeFixture, DeviceBytesAreLostWhileClosedAndOneHostAtATime) {
  // A second port on the same wire. The fixture's port holds the line, so this one can open only
  // after that is closed.
  PipePort second(wire, 115200, "second");
  try {
    second.open();
    FAIL() << "second host opened the line";
  } catch (const serial::SerialError& error) {
    EXPECT_STREQ(error.what(), "could not open port second: port is busy");
  }
  port.close();
  EXPECT_FALSE(port.is_open());
  EXPECT_THROW(port.read(1), serial::SerialError);
  wire->device_write("lost");
  second.open();
  second.set_timeout(50ms);
  wire->device_write("kept");
  // Asks for more than the four bytes of "kept", so that any byte of "lost" still on the wire
  // would show up in the result.
  EXPECT_EQ(second.read(8), "kept");
}

TEST(PipePort, OpensByRegisteredName) {
  auto wire = std::make_shared<PipeWire>();
  serial::register_pipe("slot1-port1", wire);
  auto port = serial::open_port("pipe://slot1-port1", 74880);
  EXPECT_EQ(wire->baudrate(), 74880);
  port->write("hi");
  EXPECT_EQ(device_reads(*wire, 2), "hi");
  serial::unregister_pipe("slot1-port1");
  port->close();
  // The name is looked up again at each open(), so a port that was open before fails once its name
  // is unregistered.
  try {
    port->open();
    FAIL() << "opened an unregistered name";
  } catch (const serial::PortOpenError& error) {
    EXPECT_STREQ(error.what(), "could not open port pipe://slot1-port1: no such in-process port");
  }
}

TEST(PipePort, PacingMovesTenBitsAByte) {
  auto wire = std::make_shared<PipeWire>(true);
  PipePort port(wire, 115200);
  port.open();
  port.set_timeout(2000ms);
  // 1152 bytes of ten bits are 11520 bits, a tenth of a second at 115200.
  const std::string block(1152, 'x');  // 100 ms at 115200
  auto start = Clock::now();
  wire->device_write(block);
  EXPECT_EQ(port.read(block.size()), block);
  // since() cuts to whole milliseconds, so 99 leaves room for rounding just below 100.
  EXPECT_GE(since(start), 99);
  EXPECT_LT(since(start), testsupport::within(400ms).count());

  start = Clock::now();
  port.write(block);
  port.flush();  // waits until the bytes are on the other side
  EXPECT_GE(since(start), 99);
  EXPECT_EQ(device_reads(*wire, block.size(), 100ms), block);
}

TEST(PipePort, PacedDiscardsDropOnlyTheirSide) {
  auto wire = std::make_shared<PipeWire>(true);
  PipePort port(wire, 9600);  // about 1 ms a byte
  port.open();
  // 1000 bytes need about 1040 ms at 9600. After the 50 ms sleep some 48 are across, and the wide
  // bounds of 20 and 200 allow for a late wake-up.
  port.write(std::string(1000, 'o'));
  std::this_thread::sleep_for(50ms);
  port.reset_output_buffer();  // what has not gone out yet never arrives
  const std::string arrived = device_reads(*wire, 1000, 300ms);
  EXPECT_GT(arrived.size(), 20u);
  EXPECT_LT(arrived.size(), 200u);

  // The other way round: of 100 bytes about 48 have arrived after 50 ms and are dropped, and about
  // 52 still come.
  wire->device_write(std::string(100, 'i'));
  std::this_thread::sleep_for(50ms);
  port.reset_input_buffer();  // drops what arrived; the rest is still on its way
  port.set_timeout(300ms);
  // Fewer than 100 bytes can come, so this read runs to its 300 ms time-out and collects the whole
  // rest.
  const std::string rest = port.read(100);
  EXPECT_GT(rest.size(), 10u);
  EXPECT_LT(rest.size(), 90u);
}

// A side that does not take what comes loses the bytes beyond the line's
// buffer, as a UART's overflowing buffer does, instead of growing.
TEST(PipeWire, EachWayHoldsAtMostOneLineBuffer) {
  // One burst alone is half as large again as the buffer, so the first write already overflows and
  // the second must add nothing.
  const std::string burst((PipeWire::kLineBuffer * 3) / 2, 'x');
  PipeWire wire(true, 115200);  // paced: the bytes stay on their way
  ASSERT_TRUE(wire.attach_host(115200));
  wire.host_write(burst);
  wire.host_write(burst);
  EXPECT_EQ(wire.device_pending(), PipeWire::kLineBuffer);
  wire.host_discard_output();
  // Bytes that had crossed before the discard stay for the device. 1000 bytes are about 87 ms at
  // 115200, far more than the calls above should take.
  EXPECT_LT(wire.device_pending(), 1000u);
  wire.device_write(burst);
  wire.device_write(burst);
  EXPECT_EQ(wire.host_pending(), PipeWire::kLineBuffer);
  wire.detach_host();
  // Input that waits for the host does not outlive its connection.
  EXPECT_EQ(wire.host_pending(), 0u);
}

TEST(PipePort, CloseFromAnotherThreadEndsABlockedRead) {
  auto wire = std::make_shared<PipeWire>();
  PipePort port(wire, 115200);
  port.open();
  port.set_timeout(5000ms);
  std::promise<Clock::time_point> closed_at;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    closed_at.set_value(Clock::now());
    port.close();
  });
  try {
    port.read(1);
    // FAIL() would leave the test with the thread still joinable; the read is expected to throw
    // well before its 5 s are over.
    FAIL() << "read returned";
  } catch (const serial::SerialError& error) {
    EXPECT_LT(since(closed_at.get_future().get()), testsupport::within(50ms).count());
    // The port was built without a name, and "pipe" stands in its place in the message.
    EXPECT_STREQ(error.what(), "port is closed: pipe");
  }
  stopper.join();
  EXPECT_FALSE(wire->host_attached());
  port.open();
  port.set_timeout(100ms);
  wire->device_write("again");
  EXPECT_EQ(port.read(5), "again");
}

}  // namespace

// The owner's read in progress does the close and ends before the port is
// gone: the owner never touches a destroyed port (the sanitizer build would
// see it).
TEST(PipePort, DestroyedOnAnotherThreadWaitsForTheOwnersCallToEnd) {
  auto wire = std::make_shared<PipeWire>();
  auto port = std::make_unique<PipePort>(wire, 115200);
  std::promise<void> reading;
  std::string error;
  std::thread owner([&] {
    port->open();
    port->set_timeout(5000ms);
    // Set before the read starts, as the owner cannot signal from inside it. The sleep below gives
    // it time to get there.
    reading.set_value();
    try {
      port->read(1);
    } catch (const serial::SerialError& e) {
      error = e.what();
    }
  });
  reading.get_future().wait();
  std::this_thread::sleep_for(100ms);  // well inside the read
  const auto start = Clock::now();
  // Runs the destructor on this thread while the owner is blocked in read(). It must end that read
  // and wait for it to leave the object.
  port.reset();
  EXPECT_FALSE(wire->host_attached());
  // The join also makes the owner's write to error visible here, so error is read only after it.
  owner.join();
  EXPECT_EQ(error, "port is closed: pipe");
  EXPECT_LT(since(start), testsupport::within(50ms).count());
}
