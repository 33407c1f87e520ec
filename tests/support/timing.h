#pragma once

#include <chrono>

namespace testsupport {

// How many times longer a step may take than in a plain build: the
// sanitizers slow every step down (KAV_TEST_TIMING_FACTOR is set with them).
constexpr int timing_factor() {
#ifdef KAV_TEST_TIMING_FACTOR
  return KAV_TEST_TIMING_FACTOR;
#else
  return 1;
#endif
}

// An upper bound on the time a step takes, widened by timing_factor().
constexpr std::chrono::milliseconds within(std::chrono::milliseconds bound) {
  return bound * timing_factor();
}

}  // namespace testsupport
