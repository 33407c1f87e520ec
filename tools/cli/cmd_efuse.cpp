// Decodes eFuse words an engineer read from a module and runs the family's
// eFuse check on them, as the slot would on the chip.
#include <iostream>

#include "chip/efuse_check.h"
#include "chip/kavDownloader.h"
#include "commands.h"
#include "printing_frame.h"

namespace cli {

int run_efuse(const ParsedArgs& args) {
  const std::string family = args.text("--family");
  const std::string part = args.text("--part");
  require_part_of(part, family);
  PrintingFrame frame;
  auto device = chip::make_downloader(family, &frame, "", 115200, part);
  if (!device) return fail("no downloader for chip family " + family);
  const chip::EfuseLayout& layout = chip::efuse_layout(family);

  const std::vector<std::uint32_t> words = args.words("--words");
  // The count must match the layout exactly, because a word's address follows from its position
  // alone.
  if (static_cast<int>(words.size()) != layout.words) {
    throw UsageError(family + " has " + std::to_string(layout.words) + " eFuse words, " + std::to_string(words.size()) +
                     " given");
  }
  std::map<std::uint32_t, std::uint32_t> registers;
  // Word i goes to first_word + 4 * i, so the third word lands 8 above the first.
  for (std::size_t i = 0; i < words.size(); ++i)
    registers[layout.first_word + 4 * static_cast<std::uint32_t>(i)] = words[i];
  std::uint32_t syscon = 0;
  if (args.has("--syscon")) {
    if (!layout.revision_mark) throw UsageError("--syscon is read for family KAV200 only");
    // Only the first value is used, even if several are given.
    syscon = args.words("--syscon").front();
  }
  // The extra register is filled only for layouts with a revision mark, and holds 0 when --syscon
  // is absent.
  if (layout.revision_mark) registers[device->def.rom.revision_mark_reg()] = syscon;
  // Has to come before efuse_check(), and carries the same words and syscon value as the fields
  // printed below.
  device->given_registers = registers;

  const chip::EfuseComposite value = chip::compose_efuse(words, layout.first_word_lowest);
  std::cout << "efuse: 0x" << chip::efuse_hex(value) << '\n';
  for (const auto& [name, field] : chip::efuse_fields(family, value, syscon))
    std::cout << name << ": " << field << '\n';
  // Puts the decoded fields out before the check runs, so they are shown even if it throws.
  std::cout.flush();
  const bool passed = device->efuse_check();
  std::cout << "efuse check: " << (passed ? "PASS" : "FAIL") << std::endl;
  return passed ? kOk : kFailure;
}

}  // namespace cli
