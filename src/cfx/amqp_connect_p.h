#pragma once

#include <proton/connection_options.hpp>

#include <string>

#include "cfx/broker_url.h"

namespace cfx {

// How the station's connections log in to the broker: SASL ANONYMOUS
// without a user, PLAIN with one; TLS for amqps.
proton::connection_options broker_connection_options(const BrokerUrl& broker, const std::string& password);

// "amqp://host:port" or "amqps://host:port", without the user.
std::string broker_address(const BrokerUrl& broker);

}  // namespace cfx
