/*
 * Compares a flash id written as text with the number read from the chip, and logs both when they
 * differ.
 */
#include "engine/flash_id_check.h"

#include "common/numbers.h"
#include "common/text_util.h"

namespace engine {

int flash_id_check(common::SlotLog& log, const std::string& flash_target_id, long long flash_dev_id) {
  std::string text = flash_target_id;
  const auto first = text.find_first_not_of("<>");
  // "<0x4015h>" gives first 1 and last 7, so the 7 characters "0x4015h" remain; brackets alone
  // give an empty text.
  text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of("<>") - first + 1);
  if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) text.pop_back();
  const auto target = common::parse_hex(text);
  // The sign test comes before the cast, which would turn -1 into 0xffffffffffffffff.
  if (target && flash_dev_id >= 0 && *target == static_cast<unsigned long long>(flash_dev_id)) return 0;
  log.l_print(common::LogType::log,
              common::format_text("flash id check fail, target:%s, read:0x%llx", flash_target_id.c_str(),
                                  static_cast<unsigned long long>(flash_dev_id)));
  return 1;
}

}  // namespace engine
