#include "modsim/reset_circuit.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using modsim::ResetCircuit;

TEST(ResetCircuit, DownloadAndRunResets) {
  const auto t0 = modsim::Clock::now();
  ResetCircuit circuit;
  // download: EN low, then released with IO0 low; the in-between state (both
  // asserted) lasts less than the RC delay and does nothing
  circuit.set_lines(false, true, t0);
  EXPECT_TRUE(circuit.in_reset());
  circuit.set_lines(true, true, t0 + 100ms);
  circuit.set_lines(true, false, t0 + 100ms + 100us);
  EXPECT_FALSE(circuit.poll(t0 + 102ms));
  EXPECT_EQ(circuit.poll(t0 + 106ms), ResetCircuit::Boot::rom);
  EXPECT_FALSE(circuit.poll(t0 + 200ms));       // reported once
  circuit.set_lines(false, false, t0 + 150ms);  // IO0 let go: no new boot
  EXPECT_FALSE(circuit.poll(t0 + 300ms));

  // run: EN low, then both lines off: IO0 high when EN comes up
  circuit.set_lines(false, true, t0 + 400ms);
  circuit.set_lines(false, false, t0 + 600ms);
  EXPECT_EQ(circuit.poll(t0 + 700ms), ResetCircuit::Boot::firmware);
}

TEST(ResetCircuit, IoZeroAsItStoodWhenEnRose) {
  const auto t0 = modsim::Clock::now();
  ResetCircuit circuit;
  circuit.set_lines(false, true, t0);
  circuit.set_lines(true, false, t0 + 10ms);   // IO0 low, EN on its way up
  circuit.set_lines(false, false, t0 + 20ms);  // IO0 released after EN rose at 15 ms
  EXPECT_EQ(circuit.poll(t0 + 30ms), ResetCircuit::Boot::rom);

  circuit.set_lines(false, true, t0 + 40ms);
  circuit.set_lines(true, false, t0 + 50ms);
  circuit.set_lines(false, false, t0 + 52ms);  // IO0 released before EN rose
  EXPECT_EQ(circuit.poll(t0 + 60ms), ResetCircuit::Boot::firmware);
  circuit.set_lines(false, true, t0 + 70ms);
  circuit.set_lines(false, false, t0 + 71ms);
  circuit.set_lines(false, true, t0 + 72ms);  // EN low again before it rose
  EXPECT_FALSE(circuit.poll(t0 + 90ms));
}

}  // namespace
