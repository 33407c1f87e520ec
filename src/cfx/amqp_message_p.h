#pragma once

#include <proton/message.hpp>

#include <string>

#include "cfx/outbox.h"

namespace cfx {

// The AMQP message of an outbox entry as CFX endpoints send it: the envelope
// as one data section, its content type, the subject, durable, and the
// cfx-topic, cfx-message, cfx-handle and cfx-target properties. Throws
// std::invalid_argument when the body is no envelope.
proton::message amqp_message(const OutboxEntry& entry);

// "CFX.Production" of "CFX.Production.WorkStarted".
std::string cfx_topic(const std::string& message_name);

}  // namespace cfx
