/*
 * Parses allow lists from text and asks whether given peer addresses pass, then checks that
 * malformed lists are refused with a ServiceError. Both tests are tables, so a new rule needs only
 * another row.
 */
#include "status/allow_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "status/tool_test_status_service.h"

namespace {

using status::AllowList;

TEST(AllowList, AddressesAndRangesOfBothFamilies) {
  struct Case {
    std::string list;
    std::string peer;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"", "203.0.113.9", true},
      {" , ", "::1", true},
      {"127.0.0.2", "127.0.0.2", true},
      {"127.0.0.2", "127.0.0.3", false},
      {"10.1.0.0/16", "10.1.255.7", true},
      {"10.1.0.0/16", "10.2.0.1", false},
      {"10.1.0.0/255.255.0.0", "10.1.3.4", true},
      {"192.168.5.0/27", "192.168.5.31", true},
      {"192.168.5.0/27", "192.168.5.32", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"10.0.0.1, fd00::/8", "fd12:3456::1", true},
      {"10.0.0.1, fd00::/8", "fe80::1", false},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},
      // an IPv4 peer on a dual-stack socket
      {"127.0.0.0/8", "::ffff:127.0.0.5", true},
      {"::ffff:10.0.0.0/104", "10.9.9.9", true},
      {"10.0.0.0/8", "not an address", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AllowList::parse(c.list).allows(c.peer), c.allowed) << "'" << c.list << "' with " << c.peer;
  }
}

TEST(AllowList, AnEntryThatIsNoAddressIsNamed) {
  // A valid first entry does not save a list whose second is malformed.
  for (const std::string bad : {"10.0.0.0/33", "localhost", "10.0.0.1,300.1.1.1", "fd00::/129", "/8"}) {
    try {
      AllowList::parse(bad);
      // Reached only when parse() returns without throwing.
      ADD_FAILURE() << bad;
    } catch (const status::ServiceError& error) {
      EXPECT_NE(std::string(error.what()).find("service_allow entry '"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
