/*
 * Wraps each platform's reentrant conversion; the two take their arguments in opposite order.
 */
#include "common/local_time.h"

namespace common {

std::tm local_tm(std::time_t seconds) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return local;
}

}  // namespace common
