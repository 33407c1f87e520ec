// Any bytes as a line of an audit log: no event, or one whose line reads
// back as the same event.
#include <cstdint>
#include <string>

#include "access/audit_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const auto event = access_control::parse_audit_line(line);
  if (!event) return 0;
  const auto again = access_control::parse_audit_line(access_control::event_json(*event).dump());
  if (!again || !(*again == *event)) __builtin_trap();
  return 0;
}
