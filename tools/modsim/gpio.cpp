/*
 * Answers GPIO command lines by working out what each pin would read through the fixture's wiring.
 * gpio_answer splits the line, picks the language by family and passes the words to one of two
 * handlers, which both rely on pin_levels. The KAV100 language spreads a test over two commands,
 * so its outputs live in the caller's map between them; a KAV_TEST_GPIO line sets and reads in one
 * go and leaves that map alone.
 */
#include "modsim/gpio.h"

#include <algorithm>
#include <sstream>

#include "common/numbers.h"
#include "common/text_util.h"
#include "modsim/family_model.h"

namespace modsim {

std::vector<bool> pin_levels(const Wiring& wiring, int pins, const std::map<int, bool>& driven) {
  std::vector<bool> level(static_cast<std::size_t>(pins), false);
  // A stuck pin overrides what is driven on it, and high wins if a pin is in both sets. No value
  // means that the pin has to look to its wires.
  auto own = [&](int pin) -> std::optional<bool> {
    if (wiring.stuck_high.count(pin)) return true;
    if (wiring.stuck_low.count(pin)) return false;
    auto it = driven.find(pin);
    if (it != driven.end()) return it->second;
    return std::nullopt;
  };
  for (int pin = 0; pin < pins; ++pin) {
    if (auto value = own(pin)) {
      level[static_cast<std::size_t>(pin)] = *value;
      continue;
    }
    if (wiring.open.count(pin)) continue;
    // Only the partner's own level counts, so a level does not travel on: with 1-2 and 2-3 wired
    // and pin 1 driven high, pin 3 stays low.
    for (const auto& [a, b] : wiring.pairs) {
      const int partner = a == pin ? b : b == pin ? a : -1;
      if (partner < 0 || wiring.open.count(partner)) continue;
      if (auto value = own(partner)) level[static_cast<std::size_t>(pin)] = *value;
    }
  }
  return level;
}

namespace {

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string kav100_gpio(const std::vector<std::string>& words, const ModuleSpec& spec, std::map<int, bool>& driven) {
  if (words[0] == "gpio_read") {
    const auto levels = pin_levels(spec.wiring, spec.pin_count(), driven);
    std::uint32_t value = 0;
    for (std::size_t pin = 0; pin < levels.size(); ++pin) value |= levels[pin] ? 1u << pin : 0u;
    return "GPIO_READ," + common::hex_text(value) + "\r\n";
  }
  if (words.size() != 4) return "gpio_test bad arguments FAIL\r\n";
  const auto mask = common::parse_hex(words[1]), levels = common::parse_hex(words[2]),
             directions = common::parse_hex(words[3]);
  if (!mask || !levels || !directions) return "gpio_test bad arguments FAIL\r\n";
  // Each accepted gpio_test replaces the earlier outputs; a line refused above leaves them as they
  // were.
  driven.clear();
  for (int pin = 0; pin < spec.pin_count(); ++pin) {
    // A pin is driven only if both mask and directions select it: mask 30, levels 10, directions
    // 10 (hex) drive pin 4 high and leave pin 5 an input.
    if ((*mask >> pin & 1) && (*directions >> pin & 1)) driven[pin] = (*levels >> pin & 1) != 0;
  }
  return "gpio_test set PASS\r\n";
}

std::string kav200_gpio(const std::vector<std::string>& words, const ModuleSpec& spec) {
  // The family's command words; a line that also carries the target words
  // after them is taken too, the targets unread.
  const std::size_t count = words.size() - 1;
  // A word holds 16 pins at two bits each, so 48 pins take 3 words, or 6 with the targets.
  const auto cmd_len = static_cast<std::size_t>(spec.pin_count() / 16);
  if (count != cmd_len && count != 2 * cmd_len) return "KAV_TEST_GPIO bad arguments\r\n";
  std::map<int, bool> driven;
  std::vector<int> inputs;
  for (std::size_t w = 0; w < cmd_len; ++w) {
    const auto parsed = common::parse_hex(words[1 + w]);
    if (!parsed) return "KAV_TEST_GPIO bad arguments\r\n";
    const std::uint64_t word = *parsed;
    for (int i = 0; i < 16; ++i) {
      const int pin = static_cast<int>(16 * w) + i;
      // 0 leaves the pin out, 1 makes it an input, 2 drives it low, 3 high. Hex D in the first
      // word reads pin 0 and drives pin 1 high.
      const auto code = (word >> (2 * i)) & 3;
      if (code == 1) inputs.push_back(pin);
      if (code >= 2) driven[pin] = code == 3;
    }
  }
  const auto levels = pin_levels(spec.wiring, spec.pin_count(), driven);
  std::vector<std::uint32_t> result(cmd_len, 0);
  for (int pin : inputs) {
    const bool high = pin < static_cast<int>(levels.size()) && levels[static_cast<std::size_t>(pin)];
    // The same layout goes back: 3 for a high input, 2 for a low one, 0 for a pin that was no
    // input. With pins 0 and 1 wired, hex D above gives 3.
    result[static_cast<std::size_t>(pin / 16)] |= (high ? 3u : 2u) << (2 * (pin % 16));
  }
  std::size_t shown = cmd_len;
  if (spec.faults.gpio_result_words >= 0)
    shown = std::min(shown, static_cast<std::size_t>(spec.faults.gpio_result_words));
  std::vector<std::string> shown_words;
  for (std::size_t w = 0; w < shown; ++w) shown_words.push_back(common::hex_text(result[w]));
  return "Input result:" + common::join(shown_words, ",") + "\r\n";
}

}  // namespace

std::optional<std::string> gpio_answer(const std::string& line, const ModuleSpec& spec, std::map<int, bool>& driven) {
  const auto words = words_of(line);
  if (words.empty()) return std::nullopt;
  const bool kav100 = family_model(spec.family).kav100_image;
  const bool silent = spec.faults.gpio_silent;
  if (kav100 && (words[0] == "gpio_test" || words[0] == "gpio_read")) {
    if (silent) return std::nullopt;
    return kav100_gpio(words, spec, driven);
  }
  if (!kav100 && words[0] == "KAV_TEST_GPIO") {
    if (silent) return std::nullopt;
    return kav200_gpio(words, spec);
  }
  if (!kav100 && words[0] == "cmdstop_gpio" && !spec.faults.gpio_no_end) return std::string("GPIO TEST END\r\n");
  return std::nullopt;
}

}  // namespace modsim
