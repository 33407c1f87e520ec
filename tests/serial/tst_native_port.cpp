/*
 * Runs NativePort on the two ends of a pty pair made by socat, so real device files are used
 * without hardware. What one end writes the other reads, and both are opened at the same rate.
 */
#include "serial/native_port.h"

#include <gtest/gtest.h>

#include <future>

#include "serial/port_factory.h"
#include "serial_test_util.h"
#include "support/pty_pair.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using serial::NativePort;
using serial::SerialError;
using Clock = std::chrono::steady_clock;

struct NativeFixture : testing::Test {
  void SetUp() override {
    // A skip in SetUp() also keeps the test body from running, so the tests may use pty without a
    // check.
    if (!testsupport::have_program("socat")) GTEST_SKIP() << "socat missing (scripts/setup-deps installs it)";
    pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(pty->ready());
  }
  std::unique_ptr<PtyPair> pty;
};

TEST_F(NativeFixture, DataBothWaysAtACustomRate) {
  auto a = serial::open_port(pty->a(), 115200);
  NativePort b(pty->b(), 115200);
  b.open();
  // Neither 700000 nor 74880 has a termios B constant, so both need the custom rate path.
  a->set_baudrate(700000);
  a->set_baudrate(74880);
  EXPECT_EQ(a->baudrate(), 74880);
  a->set_timeout(2000ms);
  b.set_timeout(2000ms);
  const std::string bytes = serialtest::all_bytes();
  a->write(bytes);
  a->flush();
  EXPECT_EQ(b.read(bytes.size()), bytes);
  b.write("line one\nline two\n");
  EXPECT_EQ(a->readline(), "line one\n");
  EXPECT_EQ(a->readline(), "line two\n");
}

TEST_F(NativeFixture, DtrAndRtsAreUnsupportedOnAPty) {
  NativePort a(pty->a(), 115200);
  a.open();
  const std::string expected = "DTR/RTS not supported on " + pty->a();
  try {
    a.set_dtr(true);
    FAIL() << "DTR set on a pty";
  } catch (const SerialError& error) {
    EXPECT_EQ(error.what(), expected);
  }
  EXPECT_THROW(a.set_rts(false), SerialError);
  // The refused line changes must leave the port open and usable.
  EXPECT_TRUE(a.is_open());
}

TEST_F(NativeFixture, CloseFromAnotherThreadEndsABlockedRead) {
  NativePort a(pty->a(), 115200);
  NativePort b(pty->b(), 115200);
  a.open();
  b.open();
  a.set_timeout(5000ms);
  std::promise<Clock::time_point> closed_at;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    // The time is taken before close(), so the limit below covers the close itself as well as the
    // wake-up of the reader.
    closed_at.set_value(Clock::now());
    a.close();
  });
  EXPECT_THROW(a.read(1), SerialError);
  EXPECT_LT(serialtest::since(closed_at.get_future().get()), testsupport::within(50ms).count());
  stopper.join();
  // The same object must open again after a close that interrupted a read.
  a.open();
  a.set_timeout(1000ms);
  b.write("again");
  EXPECT_EQ(a.read(5), "again");
}

TEST(NativePort, MissingDeviceNamesThePort) {
  try {
    serial::open_port("/dev/kav-no-such-port", 115200);
    FAIL() << "opened";
  } catch (const SerialError& error) {
    // rfind() with position 0 is a test for the prefix. The system's reason after the colon is
    // left open and only printed on failure.
    EXPECT_EQ(std::string(error.what()).rfind("could not open port /dev/kav-no-such-port: ", 0), 0u) << error.what();
  }
}

}  // namespace
