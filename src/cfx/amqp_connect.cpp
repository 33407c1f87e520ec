#include "cfx/amqp_connect_p.h"

#include <proton/ssl.hpp>

namespace cfx {

proton::connection_options broker_connection_options(const BrokerUrl& broker, const std::string& password) {
  proton::connection_options options;
  options.sasl_enabled(true);
  if (broker.user.empty()) {
    options.sasl_allowed_mechs("ANONYMOUS");
  } else {
    options.user(broker.user);
    options.password(password);
    options.sasl_allowed_mechs("PLAIN");
    // a line's LAN broker without TLS, as the CFX guide runs RabbitMQ
    if (!broker.tls) options.sasl_allow_insecure_mechs(true);
  }
  if (broker.tls) options.ssl_client_options(proton::ssl_client_options());
  // a broker that went away without a word is noticed
  options.idle_timeout(proton::duration(20'000));
  return options;
}

std::string broker_address(const BrokerUrl& broker) {
  return std::string(broker.tls ? "amqps://" : "amqp://") + broker.host + ":" + std::to_string(broker.port);
}

}  // namespace cfx
