/*
 * Feeds log lines in order to a VerdictCounter and compares its counts of tested and passed
 * modules. In these cases a fail verdict does not count as a tested module when a sync fail or
 * disk full mark came before it, and the next idle clear ends that effect.
 */
#include "engine/verdict_counter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(VerdictCounter, CountsTestedModulesOnly) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    long long tested;
    long long passed;
  };
  const Case cases[] = {
      {"a pass and a judged failure",
       {"[state]idle clear", "[00:01][state]pass", "[state]idle clear", "[state]fail"},
       2,
       1},
      {"no module answered", {"[state]idle clear", "--<sync fail>--", "[state]fail"}, 0, 0},
      {"the port cannot be opened",
       {"[state]idle clear", "--<sync fail>--", "PORT1 COM9 cannot be opened: gone", "[state]fail"},
       0,
       0},
      {"the disk is full, then a module after room came back",
       {"the disk is full: 0 MB free", "--<disk full>--", "[state]fail", "[state]idle clear", "[state]fail"},
       1,
       0},
  };
  for (const Case& c : cases) {
    // A new counter for each case, because it carries what earlier lines said.
    engine::VerdictCounter counter;
    for (const std::string& line : c.lines) counter.line(line);
    EXPECT_EQ(counter.tested(), c.tested) << c.what;
    EXPECT_EQ(counter.passed(), c.passed) << c.what;
  }
}

}  // namespace
