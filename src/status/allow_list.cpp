/*
 * Turns a configured list of addresses and ranges into byte prefixes and checks peers against
 * them. Both parse and allows send addresses through bytes_of, so the two sides agree on family
 * and byte order before same_leading_bits compares them. One bad entry makes parse throw, so a
 * partly read list is never returned.
 */
#include "status/allow_list.h"

#include <QHostAddress>

#include <optional>

#include "common/text_util.h"
#include "status/tool_test_status_service.h"

namespace status {

namespace {

// An address's family and bytes; IPv4-mapped IPv6 addresses as IPv4.
struct Bytes {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

std::optional<Bytes> bytes_of(const QHostAddress& address) {
  Bytes out;
  bool is_v4 = false;
  const quint32 v4 = address.toIPv4Address(&is_v4);
  if (is_v4) {
    for (int i = 0; i < 4; ++i) out.bytes[i] = static_cast<std::uint8_t>(v4 >> (24 - 8 * i));
    return out;
  }
  if (address.protocol() != QAbstractSocket::IPv6Protocol) return std::nullopt;
  const Q_IPV6ADDR v6 = address.toIPv6Address();
  out.ipv6 = true;
  for (int i = 0; i < 16; ++i) out.bytes[i] = v6[i];
  return out;
}

// For 20 bits, two whole bytes are compared and then the third under the mask 0xF0. Zero bits
// match everything, and for 128 the early return keeps index 16 from being read.
bool same_leading_bits(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b, int bits) {
  int at = 0;
  for (; bits >= 8; bits -= 8, ++at) {
    if (a[at] != b[at]) return false;
  }
  if (bits == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits));
  return (a[at] & mask) == (b[at] & mask);
}

}  // namespace

AllowList AllowList::parse(const std::string& text) {
  AllowList list;
  for (const std::string& piece : common::split(common::replace_all(text, " ", ""), ",")) {
    if (piece.empty()) continue;
    const QString entry = QString::fromStdString(piece);
    QHostAddress address;
    // Stays -1 for an unreadable entry; parseSubnet reports its failures with -1 as well.
    int prefix = -1;
    if (entry.startsWith('/')) {
      // no address: Qt would read it as 0.0.0.0
    } else if (entry.contains('/')) {
      const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
      address = subnet.first;
      prefix = subnet.second;
    } else if (address.setAddress(entry)) {
      prefix = address.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32;
    }
    const std::optional<Bytes> bytes = prefix < 0 ? std::nullopt : bytes_of(address);
    if (!bytes) throw ServiceError("status service: service_allow entry '" + piece + "' is no address or range");
    // ::ffff:10.0.0.0/104 is the IPv4 range 10.0.0.0/8
    if (!bytes->ipv6 && address.protocol() == QAbstractSocket::IPv6Protocol) prefix = std::max(0, prefix - 96);
    list.ranges_.push_back({bytes->ipv6, bytes->bytes, prefix});
  }
  return list;
}

bool AllowList::allows(const std::string& peer) const {
  if (ranges_.empty()) return true;
  const std::optional<Bytes> bytes = bytes_of(QHostAddress(QString::fromStdString(peer)));
  // Once there are ranges, a peer whose address cannot be read is refused.
  if (!bytes) return false;
  for (const Range& range : ranges_) {
    if (range.ipv6 == bytes->ipv6 && same_leading_bits(range.bytes, bytes->bytes, range.prefix)) return true;
  }
  return false;
}

}  // namespace status
