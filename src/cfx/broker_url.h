#pragma once

#include <string>

namespace cfx {

// A cfx_broker setting: amqp://[user@]host:port or amqps://[user@]host:port.
// The password never comes in it (settings are shown and logged).
struct BrokerUrl {
  bool tls = false;
  std::string user;  // empty: SASL ANONYMOUS
  std::string host;
  int port = 0;
  std::string text;  // as written, for the console
};

// Throws std::invalid_argument saying what is wrong (a password in it, no
// host, a port that is no number from 1 to 65535, another scheme, a path).
BrokerUrl parse_broker_url(const std::string& text);

}  // namespace cfx
