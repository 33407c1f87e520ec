// Checks a module on a fixture: connects to its ROM as a slot does, reads
// its identity and runs the eFuse check for the configured part.
#include <iostream>
#include <stdexcept>

#include "chip/args_define.h"
#include "chip/efuse_check.h"
#include "chip/kavDownloader.h"
#include "chip/rate_setting.h"
#include "commands.h"
#include "common/text_util.h"
#include "flags.h"
#include "printing_frame.h"

namespace cli {

namespace {

// Reset into the ROM and up to three synchronisations, a reset after each
// failed one, as the slot does.
bool synchronise(chip::Downloader& device) {
  device.device_reset(*device.kav->_port, "download");
  for (int attempt = 1; attempt <= 3; ++attempt) {
    try {
      if (device.device_sync()) return true;
    } catch (const std::exception& error) {
      std::cout << error.what() << std::endl;
    }
    device.device_reset(*device.kav->_port, "download");
  }
  return false;
}

}  // namespace

int run_probe_chip(const Args& args) {
  const auto flags = flag_values(args, 1, {"--family", "--part"}, {"--baud"});
  if (!flags) return kUsage;
  const std::string port = args[0];
  const std::string family = flags->at("--family");
  const std::string part = common::to_upper(flags->at("--part"));
  int baud = 115200;
  if (flags->count("--baud")) {
    try {
      baud = chip::parse_baud(flags->at("--baud"), "--baud");
    } catch (const std::invalid_argument& error) {
      return fail(error.what());
    }
  }
  const auto part_family = chip::chip_family_of(part);
  if (part_family && *part_family != family) return fail("part " + part + " is of family " + *part_family);

  PrintingFrame frame;
  auto device = chip::make_downloader(family, &frame, port, baud, part);
  if (!device) return fail("unknown chip family " + family);
  try {
    device->device_disconnect();
    if (!device->device_init(port, baud)) return fail("could not open " + port);
    if (!synchronise(*device)) return fail("no answer from the ROM on " + port);
    std::cout << "MAC: " << device->MAC << '\n' << "crystal: " << device->crystal_freq << " MHz" << std::endl;
    if (device->get_flash_id(*device->kav)) {
      std::cout << common::format_text("flash manufacturer id: 0x%llx\nflash device id: 0x%llx\n",
                                       device->flash_manufacturer_id, device->flash_device_id);
    }
    const bool passed = device->efuse_check();
    std::cout << "chip description: " << device->chip_description << '\n'
              << "secure boot: " << (device->secure_boot_status ? "enabled" : "disabled") << '\n'
              << "efuse: 0x" << chip::efuse_hex(device->efuse) << '\n'
              << "efuse check: " << (passed ? "PASS" : "FAIL") << std::endl;
    device->device_disconnect();
    return passed ? kOk : kFailure;
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace cli
