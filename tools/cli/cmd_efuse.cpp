// Decodes eFuse words an engineer read from a module and runs the family's
// eFuse check on them, as the slot would on the chip.
#include <iostream>

#include "chip/efuse_check.h"
#include "chip/kavDownloader.h"
#include "chip/kav_gpio_test.h"
#include "commands.h"
#include "common/text_util.h"
#include "flags.h"
#include "printing_frame.h"

namespace cli {

namespace {

// A 32-bit word in hexadecimal, "0x" optional.
std::optional<std::uint32_t> parse_word(const std::string& text) {
  const auto value = chip::parse_hex_value(text);
  if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

int run_efuse(const Args& args) {
  const auto flags = flag_values(args, 0, {"--family", "--part", "--words"}, {"--syscon"});
  if (!flags) return kUsage;
  const std::string family = flags->at("--family");
  PrintingFrame frame;
  auto device = chip::make_downloader(family, &frame, "", 115200, common::to_upper(flags->at("--part")));
  if (!device) return fail("unknown chip family " + family);
  const chip::EfuseLayout& layout = chip::efuse_layout(family);

  std::vector<std::uint32_t> words;
  for (const std::string& text : common::split(flags->at("--words"), ',')) {
    const auto word = parse_word(common::strip(text));
    if (!word) return fail("not a 32-bit hexadecimal word: '" + text + "'");
    words.push_back(*word);
  }
  if (static_cast<int>(words.size()) != layout.words) {
    return fail(family + " has " + std::to_string(layout.words) + " eFuse words, " + std::to_string(words.size()) +
                " given");
  }
  std::map<std::uint32_t, std::uint32_t> registers;
  for (std::size_t i = 0; i < words.size(); ++i)
    registers[layout.first_word + 4 * static_cast<std::uint32_t>(i)] = words[i];
  std::uint32_t syscon = 0;
  if (flags->count("--syscon")) {
    if (family != "KAV200") return fail("--syscon is read for family KAV200 only");
    const auto word = parse_word(flags->at("--syscon"));
    if (!word) return fail("not a 32-bit hexadecimal word: '" + flags->at("--syscon") + "'");
    syscon = *word;
  }
  if (family == "KAV200") registers[device->rom.traits.dr_reg_syscon_base + 0x7C] = syscon;
  device->given_registers = registers;

  const chip::EfuseComposite value = chip::compose_efuse(words, layout.first_word_lowest);
  std::cout << "efuse: 0x" << chip::efuse_hex(value) << '\n';
  for (const auto& [name, field] : chip::efuse_fields(family, value, syscon))
    std::cout << name << ": " << field << '\n';
  std::cout.flush();
  const bool passed = device->efuse_check();
  std::cout << "efuse check: " << (passed ? "PASS" : "FAIL") << std::endl;
  return passed ? kOk : kFailure;
}

}  // namespace cli
