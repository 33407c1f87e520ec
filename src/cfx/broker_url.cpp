/*
 * Splits a broker URL into TLS flag, user, host and port, and throws std::invalid_argument with
 * the reason when a piece is missing or not allowed. Each step strips its piece from rest, so
 * their order matters.
 */
#include "cfx/broker_url.h"

#include <stdexcept>

#include "common/numbers.h"

namespace cfx {

BrokerUrl parse_broker_url(const std::string& text) {
  BrokerUrl url;
  url.text = text;
  std::string rest;
  if (text.rfind("amqp://", 0) == 0) {
    rest = text.substr(7);
  } else if (text.rfind("amqps://", 0) == 0) {
    url.tls = true;
    rest = text.substr(8);
  } else {
    throw std::invalid_argument("not amqp://[user@]host:port or amqps://[user@]host:port");
  }
  // a trailing slash is how MES drivers write it; anything after it would
  // be an address, which is cfx_address's to say
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find('/') != std::string::npos)
    throw std::invalid_argument("a path after host:port (the address is cfx_address)");
  // The last @ separates the user, so a user name may itself contain one.
  const std::size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    url.user = rest.substr(0, at);
    rest = rest.substr(at + 1);
    if (url.user.find(':') != std::string::npos)
      throw std::invalid_argument("a password in the URL (give it in the environment or cfx_password_file)");
    if (url.user.empty()) throw std::invalid_argument("an empty user before @");
  }
  // Searching from the end keeps the colons of [::1]:5672 in the host.
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos) throw std::invalid_argument("no port (host:port)");
  url.host = rest.substr(0, colon);
  if (url.host.empty()) throw std::invalid_argument("no host");
  const std::optional<long long> port = common::parse_whole(rest.substr(colon + 1));
  // The range is checked before the cast, so the narrowing to int loses nothing.
  if (!port || *port < 1 || *port > 65535) throw std::invalid_argument("the port is no number from 1 to 65535");
  url.port = static_cast<int>(*port);
  return url;
}

}  // namespace cfx
