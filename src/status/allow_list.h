#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace status {

// The peers the status service serves (`service_allow`): addresses and
// CIDR ranges, IPv4 and IPv6; an empty list lets every peer in.
class AllowList {
 public:
  AllowList() = default;
  // Entries separated by ",", blanks ignored: "10.1.0.0/16, 192.168.5.7,
  // fd00::/8" (a mask such as "10.1.0.0/255.255.0.0" too). Throws
  // ServiceError naming the first entry that is no address or range.
  static AllowList parse(const std::string& text);

  bool empty() const { return ranges_.empty(); }
  // Whether the peer's address (as Qt writes it) is in one of the ranges;
  // an IPv4 peer seen through an IPv6 socket (::ffff:a.b.c.d) counts as
  // its IPv4 address.
  bool allows(const std::string& peer) const;

 private:
  // An address family's bytes (4 or 16 used) and the leading bits that count.
  struct Range {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> bytes{};
    int prefix = 0;
  };

  std::vector<Range> ranges_;
};

}  // namespace status
