/*
 * Builds the AMQP message for one outbox entry. The body is parsed only to check it and to read
 * the names for the properties; the bytes sent are the entry's own, not a re-serialised copy.
 */
#include "cfx/amqp_message_p.h"

#include <proton/binary.hpp>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace cfx {

// Cuts at the last dot; a name without one gives an empty topic.
std::string cfx_topic(const std::string& message_name) {
  const auto dot = message_name.rfind('.');
  return dot == std::string::npos ? std::string() : message_name.substr(0, dot);
}

proton::message amqp_message(const OutboxEntry& entry) {
  // With exceptions turned off, bad JSON yields a value that is no object, so every malformed body
  // ends in the same invalid_argument. AmqpSender catches that type to reject the entry.
  const auto envelope = nlohmann::json::parse(entry.body, nullptr, false);
  if (!envelope.is_object() || !envelope.contains("MessageName") || !envelope["MessageName"].is_string() ||
      !envelope.contains("Source") || !envelope["Source"].is_string())
    throw std::invalid_argument("is no CFX envelope");
  const std::string name = envelope["MessageName"].get<std::string>();
  proton::message message;
  message.body(proton::binary(entry.body.begin(), entry.body.end()));
  // inferred: a binary body goes as a data section, not as an amqp-value
  message.inferred(true);
  message.content_type("application/json; charset=\"utf-8\"");
  message.subject(entry.subject);
  message.durable(true);
  auto& properties = message.properties();
  properties.put("cfx-topic", cfx_topic(name));
  properties.put("cfx-message", name);
  properties.put("cfx-handle", envelope["Source"].get<std::string>());
  properties.put("cfx-target", std::string());
  return message;
}

}  // namespace cfx
