// Any bytes as a users file: either an orderly FileError or users whose
// written form reads back to the same users.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "access/users_file.h"
#include "common/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  access_control::Users users;
  try {
    users = access_control::parse_users(text, "fuzz");
  } catch (const common::FileError&) {
    return 0;
  }
  const access_control::Users again = access_control::parse_users(access_control::users_text(users), "fuzz");
  if (again.all().size() != users.all().size()) std::abort();
  for (std::size_t i = 0; i < users.all().size(); ++i) {
    const auto& a = users.all()[i];
    const auto& b = again.all()[i];
    if (a.name != b.name || a.role != b.role || a.hash != b.hash) std::abort();
  }
  return 0;
}
