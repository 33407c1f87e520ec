/*
 * Stores values under string keys through the free functions of globalvar and reads them back,
 * from one thread and from four. Both tests start with _init(), because the store is shared and
 * would otherwise carry keys from one test into the next.
 */
#include "status/globalvar.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using status::StoreValue;
namespace gv = status::globalvar;

TEST(Globalvar, AbsentKeyIsNullAndValuesKeepTheirType) {
  gv::_init();
  EXPECT_EQ(gv::get_value("kav_mac1"), StoreValue(std::string("null")));
  gv::set_value("kav_mac1", std::string("aabbccddeeff"));
  gv::set_value("start_ctl1", 1LL);
  EXPECT_EQ(gv::get_value("kav_mac1"), StoreValue(std::string("aabbccddeeff")));
  EXPECT_EQ(gv::get_value("start_ctl1"), StoreValue(1LL));
  // A second _init() discards what was set, so the key reads as absent again.
  gv::_init();
  EXPECT_EQ(gv::get_value("start_ctl1"), StoreValue(std::string("null")));
}

TEST(Globalvar, WritersOnFourThreadsEachKeepTheirKey) {
  gv::_init();
  std::vector<std::thread> writers;
  for (int slot = 1; slot <= 4; ++slot) {
    writers.emplace_back([slot] {
      // Each thread has a key of its own, so its last write, 1999, must survive whatever the
      // others do.
      for (long long n = 0; n < 2000; ++n) gv::set_value("count" + std::to_string(slot), n);
    });
  }
  for (auto& writer : writers) writer.join();
  for (int slot = 1; slot <= 4; ++slot) EXPECT_EQ(gv::get_value("count" + std::to_string(slot)), StoreValue(1999LL));
}

}  // namespace
