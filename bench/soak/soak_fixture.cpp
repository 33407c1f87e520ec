/*
 * Defines the fault variants and lays them out over the four slots, for the emulator as well as
 * for the check. scenario writes the queues the emulator serves; variant_at and mac_at work out
 * from slot and place alone what a module was. The scenario and the later lookups must therefore
 * use the same list in the same order, or modules are judged by another variant's rules.
 */
#include "soak/soak_fixture.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace soak {

namespace {

using nlohmann::json;

// The base of each module in the scenario; a variant's own keys are laid over it.
const json kGood = {{"family", "KAV200-L7"}, {"part", "KAV200-L7A"}};

}  // namespace

const Variants& variants() {
  // The flags after the JSON are files, record and mac_read in that order, and those left out stay
  // true. "no flash" gives one false: no files, but a record that names the MAC.
  static const Variants list = {
      {"good", json::object()},
      {"no sync", {{"faults", {{"never_sync", true}}}}, false, false, false},
      {"sync from the 3rd boot", {{"faults", {{"sync_from_attempt", 3}}}}},
      {"noise", {{"faults", {{"noise_bursts", true}}}}},
      {"late answers", {{"faults", {{"late_answers_ms", 40}}}}},
      {"read_reg beyond the time-out", {{"faults", {{"late_read_reg", 1}}}}},
      {"drop during the load", {{"faults", {{"drop_after_blocks", 2}}}}},
      {"long start-up print", {{"faults", {{"startup_bytes", 4096}}}}},
      {"wrong part fields", {{"part", "KAV200-L7B"}}, false},
      // the eFuse check of KAV200-L7 leaves the MAC CRC to the families before it
      {"bad MAC CRC", {{"mac_crc_ok", false}}},
      {"no flash", {{"flash_id", 0}}, false},
      {"24 MHz crystal", {{"crystal_mhz", 24}}, false},
      {"module of another family", {{"family", "KAV100"}, {"part", "KAV100-A"}}, false, true, false},
      {"secure boot", {{"secure_boot", true}}},
      {"RF output stalls", {{"rf", {{"stall_after", 10}}}}},
      {"RF end flag missing", {{"rf", {{"end_flag", "missing"}}}}},
      {"RF end flag misspelt", {{"rf", {{"end_flag", "misspelt"}}}}},
      {"RF figure out of limits once", {{"rf", {{"overrides", {{"txp_result", " 50,80,79,"}}}}}}},
      {"RF figure out of limits always",
       {{"rf", {{"overrides", {{"txp_result", " 50,80,79,"}}}, {"overrides_always", true}}}}},
      {"GPIO pin open", {{"wiring", {{"pairs", {{5, 12}, {13, 4}}}, {"open", {13}}}}}},
      {"GPIO pin shorted to the supply", {{"wiring", {{"pairs", {{5, 12}, {13, 4}}}, {"stuck_high", {12}}}}}},
      {"GPIO pin shorted to ground", {{"wiring", {{"pairs", {{5, 12}, {13, 4}}}, {"stuck_low", {4}}}}}},
      {"GPIO commands unanswered", {{"faults", {{"gpio_silent", true}}}}},
      {"GPIO end unanswered", {{"faults", {{"gpio_no_end", true}}}}},
      {"GPIO result cut short", {{"faults", {{"gpio_result_words", 1}}}}},
      {"firmware without its version", {{"firmware", {{"print_version", false}}}}},
      {"firmware silent", {{"firmware", {{"silent", true}}}}},
  };
  return list;
}

Variants variants_without(const std::vector<std::string>& names) {
  Variants kept = variants();
  for (const std::string& name : names) {
    const auto found = std::find_if(kept.begin(), kept.end(), [&](const Variant& v) { return v.name == name; });
    // A name given twice throws as well, because the first pass has already removed it.
    if (found == kept.end()) throw std::invalid_argument("no fault variant \"" + name + "\"");
    kept.erase(found);
  }
  // An empty list would make variant_at divide by zero.
  if (kept.empty()) throw std::invalid_argument("no fault variant left");
  return kept;
}

const Variant& variant_at(const Variants& list, int slot, int place) {
  // slot s starts its queue at the variant (s - 1) * n / 4
  const std::size_t first = static_cast<std::size_t>(slot - 1) * list.size() / 4;
  return list[(first + static_cast<std::size_t>(place - 1)) % list.size()];
}

json scenario(const Variants& list, int insert_pause_ms) {
  json slots = json::array();
  const std::size_t count = list.size();
  for (int slot = 1; slot <= 4; ++slot) {
    json modules = json::array();
    for (std::size_t place = 1; place <= count; ++place) {
      json module = kGood;
      // update replaces whole top-level keys: a variant that names just "part" keeps the good
      // family.
      module.update(variant_at(list, slot, static_cast<int>(place)).module);
      modules.push_back(module);
    }
    // The queue repeats while places count on; the modulus in variant_at brings a place beyond the
    // list back to its variant.
    slots.push_back({{"slot", slot}, {"repeat", true}, {"modules", modules}});
  }
  return {{"removal_resets", 2}, {"insert_pause_ms", insert_pause_ms}, {"slots", slots}};
}

std::string mac_at(int slot, int place) {
  char text[16];
  // Slot in one byte, place in two: slot 3, place 300 (0x012C) gives 240AC403012C. The masks hold
  // each field to two digits, so the text fits the buffer, and places up to 65535 get MACs of
  // their own.
  std::snprintf(text, sizeof text, "240AC4%02X%02X%02X", slot & 0xFF, (place >> 8) & 0xFF, place & 0xFF);
  return text;
}

}  // namespace soak
