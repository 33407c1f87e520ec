/*
 * Exercises the shared key/value store: what _init() puts there, what an absent key gives, and how
 * it behaves under concurrent use. Each test calls _init() first, since the store outlives a
 * single test. Single keys go through set_value and get_value, while keys that must agree go
 * through set_values and get_values.
 */
#include "status/globalvar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using status::StoreValue;
namespace gv = status::globalvar;

TEST(Globalvar, StartValuesAbsentKeysAndValueTypes) {
  gv::_init();
  for (const char* slot : {"1", "2", "3", "4"}) {
    EXPECT_EQ(gv::get_value(std::string("ctl_dut") + slot), StoreValue(0));
    EXPECT_EQ(gv::get_value(std::string("sn_dut") + slot), StoreValue(""));
    EXPECT_EQ(gv::get_value(std::string("kav_mac") + slot), StoreValue(""));
  }
  EXPECT_EQ(gv::get_value("dut1"), StoreValue("null")) << "the poll makes the state keys";
  EXPECT_EQ(gv::get_value("ctl_dut7"), StoreValue("null"));
  gv::set_value("kav_mac1", "AABBCCDDEEFF");
  gv::set_value("ctl_dut1", 1);
  gv::set_value("sn_dut2", StoreValue::array({1, "x"}));
  EXPECT_EQ(gv::get_value("kav_mac1"), StoreValue("AABBCCDDEEFF"));
  EXPECT_EQ(gv::get_value("ctl_dut1"), StoreValue(1));
  EXPECT_EQ(gv::get_value("sn_dut2"), StoreValue::array({1, "x"}));
}

TEST(Globalvar, WritersOnFourThreadsEachKeepTheirKey) {
  gv::_init();
  std::vector<std::thread> writers;
  for (int slot = 1; slot <= 4; ++slot) {
    writers.emplace_back([slot] {
      // The threads write different keys, so a final value other than 1999 means that one thread's
      // write disturbed another's.
      for (long long n = 0; n < 2000; ++n) gv::set_value("count" + std::to_string(slot), n);
    });
  }
  for (auto& writer : writers) writer.join();
  for (int slot = 1; slot <= 4; ++slot) EXPECT_EQ(gv::get_value("count" + std::to_string(slot)), StoreValue(1999));
}

TEST(Globalvar, KeysSetTogetherAreNeverReadHalfChanged) {
  gv::_init();
  // Gives both keys equal values before the writer starts; after _init() alone they differ, and an
  // early read would count as torn.
  gv::set_values({{"dut1", 0}, {"kav_mac1", 0}});
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Both keys get the same n in one call, so two unequal values can only come from different
    // writes.
    for (long long n = 1; !stop; ++n) gv::set_values({{"dut1", n}, {"kav_mac1", n}});
  });
  int torn = 0;
  for (int i = 0; i < 20000; ++i) {
    const auto pair = gv::get_values({"dut1", "kav_mac1"});
    if (pair[0] != pair[1]) ++torn;
  }
  // The writer loops until it sees this flag, so it must be set before join().
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(gv::get_values({"dut1", "no_such_key"})[1], StoreValue("null"));
}

}  // namespace
