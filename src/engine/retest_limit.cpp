/*
 * Reads the limit on tests per module from the settings, where a missing entry means no limit and
 * an unusable one throws.
 */
#include "engine/retest_limit.h"

#include <stdexcept>
#include <string>

#include "common/config_file_handle.h"
#include "common/numbers.h"

namespace engine {

int max_attempts(const common::Settings& dutconfig) {
  constexpr long long kMostAttempts = 1000;
  const std::string* text = common::find_setting(dutconfig, "common_conf", "max_attempts");
  if (!text) return 0;
  const auto value = common::parse_whole(*text);
  if (!value || *value < 0 || *value > kMostAttempts) {
    throw std::invalid_argument("max_attempts in section [common_conf]: '" + *text +
                                "' is not a whole number from 0 to 1000");
  }
  // The range check above guarantees that the value fits an int.
  return static_cast<int>(*value);
}

}  // namespace engine
