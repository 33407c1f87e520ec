// Checks a module on a fixture: connects to its ROM and identifies it with
// every check a slot applies before it loads the RAM test image, so a module
// a slot would refuse is refused here too.
#include <cstdint>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "chip/efuse_check.h"
#include "chip/families.h"
#include "chip/kavDownloader.h"
#include "chip/ram_image.h"
#include "commands.h"
#include "common/console_print.h"
#include "common/text_util.h"
#include "printing_frame.h"

namespace cli {

namespace {

// Holds the downloader's console lines for the command's lifetime: they
// repeat the figures the command prints with labels, and only their last
// one says why a connection failed.
class HeldConsole {
 public:
  HeldConsole() {
    common::set_print_sink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~HeldConsole() { common::set_print_sink({}); }
  HeldConsole(const HeldConsole&) = delete;
  HeldConsole& operator=(const HeldConsole&) = delete;
  void add(const std::string& line) { common::try_print(line); }
  // The last line, or `otherwise` before any line.
  std::string last_or(const std::string& otherwise) const { return lines_.empty() ? otherwise : lines_.back(); }

 private:
  std::vector<std::string> lines_;
};

// Reset into the ROM and up to three synchronisations, a reset after each
// failed one.
bool synchronise(chip::Downloader& device, HeldConsole& console) {
  device.device_reset(*device.kav->_port, "download");
  for (int attempt = 1; attempt <= 3; ++attempt) {
    try {
      if (device.device_sync()) return true;
    } catch (const std::exception& error) {
      console.add(error.what());
    }
    device.device_reset(*device.kav->_port, "download");
  }
  return false;
}

int check_failed(const std::string& check, const std::string& why) {
  return fail(check + " check failed: " + why);
}

// Whether the family's eFuse words, read where that family keeps them, hold
// a MAC with its CRC: they do on a module of that family only.
bool efuse_fits(kavtool::KavROM& rom, const chip::FamilyDef& def) {
  std::vector<std::uint32_t> words;
  try {
    for (int i = 0; i < def.efuse.words; ++i) words.push_back(rom.read_reg(def.efuse.first_word + 4u * i));
  } catch (const kavtool::KavError&) {
    return false;  // a ROM may refuse an address its chip lacks
  }
  const chip::EfuseComposite value = chip::compose_efuse(words, def.efuse.first_word_lowest);
  if (value.none()) return false;
  return def.efuse.first_word_lowest ? chip::kav100_mac_crc_ok(value) : chip::kav200_mac_crc_ok(value);
}

// The family of the module behind the ROM when it is not `expected`; nothing
// when it is, or when no family's eFuse fits (a bad MAC CRC is the eFuse
// check's to name). Families that share a ROM count as one.
std::optional<std::string> other_family(kavtool::KavROM& rom, const chip::FamilyDef& expected) {
  const chip::FamilyDef& own = expected.alias_of.empty() ? expected : chip::family(expected.alias_of);
  if (efuse_fits(rom, own)) return std::nullopt;
  for (const chip::FamilyDef& def : chip::families()) {
    if (def.alias_of.empty() && &def != &own && efuse_fits(rom, def)) return std::string(def.name);
  }
  return std::nullopt;
}

}  // namespace

int run_probe_chip(const ParsedArgs& args) {
  const std::string& port = args.positional[0];
  const std::string part = args.text("--part");
  const std::string family = args.has("--family") ? args.text("--family") : family_of_part(part);
  require_part_of(part, family);
  const int baud = static_cast<int>(args.whole("--baud").value_or(115200));

  HeldConsole console;
  PrintingFrame frame;
  auto device = chip::make_downloader(family, &frame, port, baud, part);
  if (!device) return fail("no downloader for chip family " + family);
  device->device_disconnect();
  if (!device->device_init(port, baud)) return fail(console.last_or("could not open " + port));
  if (!synchronise(*device, console)) return fail("no answer from the ROM on " + port);
  // another family's ROM answers the same commands, but with figures read
  // from registers that family lacks: say what the module is first
  if (const auto found = other_family(*device->kav, device->def)) {
    return check_failed("family", "the module is a " + *found + ", not a " + family + " (part " + part + ")");
  }
  std::cout << "MAC: " << device->MAC << "\ncrystal: " << device->crystal_freq << " MHz" << std::endl;
  if (!chip::usable_crystal(device->crystal_freq)) {
    return check_failed("crystal", device->crystal_freq + " MHz; a slot tests 26, 32 or 40 MHz only");
  }
  if (!device->get_flash_id(*device->kav)) return check_failed("flash", "the ROM gave no flash id");
  std::cout << common::format_text("flash manufacturer id: 0x%llx\nflash device id: 0x%llx\n",
                                   device->flash_manufacturer_id, device->flash_device_id)
            << std::flush;
  if (device->flash_device_id == 0) return check_failed("flash", "flash device id 0, no flash detected");
  bool passed = false;
  try {
    passed = device->efuse_check();
  } catch (const std::exception& error) {
    return check_failed("efuse", error.what());
  }
  std::cout << "chip description: " << device->chip_description << '\n'
            << "secure boot: " << (device->secure_boot_status ? "enabled" : "disabled") << '\n'
            << "efuse: 0x" << chip::efuse_hex(device->efuse) << '\n'
            << "efuse check: " << (passed ? "PASS" : "FAIL") << std::endl;
  device->device_disconnect();
  return passed ? kOk : check_failed("efuse", "the chip does not pass as part " + part);
}

}  // namespace cli
