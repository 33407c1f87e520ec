/*
 * Builds the AMQP subject from envelope fields; a missing one throws.
 */
#include "cfx/envelope.h"

namespace cfx {

std::string subject_of(const nlohmann::ordered_json& envelope) {
  return envelope.at("Source").get<std::string>() + "." + envelope.at("MessageName").get<std::string>();
}

}  // namespace cfx
