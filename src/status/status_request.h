#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace status {

// The answer of the status service to one receive: the response text, or
// nothing when the connection must end without one (the reason is printed
// on standard output). Commands read and write the status store;
// status_req and start_ctl run whole under the service lock. `peer` is the
// sender's address: a start stores it under "ctl_by<slot>", so that the
// window can say who started the slot.
std::optional<std::string> answer_request(std::string_view received, const std::string& peer = {});

}  // namespace status
