// Any bytes as one receive of the status service: an answer that is one
// JSON object, or none; never a crash, and the store stays bounded (the
// fuzzer's memory limit sees a store that keeps what clients invent).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "status/globalvar.h"
#include "status/status_request.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // every refused request says why on standard output
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  status::globalvar::_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto answer = status::answer_request(std::string_view(reinterpret_cast<const char*>(data), size));
  if (answer && !nlohmann::json::parse(*answer, nullptr, false).is_object()) std::abort();
  return 0;
}
