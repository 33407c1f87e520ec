#include "common/ordered_map.h"

#include <gtest/gtest.h>

namespace {

// The index beside the order stays true to it through every change.
TEST(OrderedMap, LooksUpWhatTheOrderHoldsThroughChanges) {
  common::OrderedMap<int> map{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  map.set("b", 20);
  EXPECT_TRUE(map.erase("a"));
  EXPECT_FALSE(map.erase("a"));
  map["e"] = 5;
  map.set("a", 6);
  EXPECT_EQ(map.keys(), (std::vector<std::string>{"b", "c", "d", "e", "a"}));
  const std::pair<const char*, int> expected[] = {{"b", 20}, {"c", 3}, {"d", 4}, {"e", 5}, {"a", 6}};
  for (const auto& [key, value] : expected) {
    ASSERT_NE(map.find(key), nullptr) << key;
    EXPECT_EQ(*map.find(key), value) << key;
  }
  EXPECT_EQ(map.find("x"), nullptr);
  EXPECT_THROW(map.at("x"), std::out_of_range);

  // copies look up in their own entries
  common::OrderedMap<int> copy = map;
  copy.set("c", 30);
  copy.erase("b");
  EXPECT_EQ(map.at("c"), 3);
  EXPECT_EQ(copy.at("c"), 30);
  EXPECT_EQ(copy.at("a"), 6);
  EXPECT_FALSE(copy == map);
}

}  // namespace
