#pragma once

#include <string>

#include "chip/kavDownloader.h"
#include "common/ordered_map.h"
#include "common/slot_log.h"

namespace chip {

// Whether a slot can test a chip with this crystal (MHz as the downloader's
// crystal_freq gives it): there are images for 26, 32 and 40 MHz only.
bool usable_crystal(const std::string& crystal_freq);

// The RAM test image for the crystal the synchronisation reported: the
// working directory joined with the family section's signal_bin_path_<N>m.
// Sets the downloader's cmd_baud (74880 for KAV200-L5 at 26 MHz, else
// 115200). A crystal other than 26, 32 or 40 MHz, or a missing setting,
// throws std::runtime_error.
std::string get_ram_bin(Downloader& device, const common::SettingsSection& family_settings,
                        const std::string& working_dir);

// Loads the image into RAM at `load_ram_baud` and starts it, logs its
// start-up output, and leaves the port at cmd_baud: 0. A failed load closes
// the port: 1; a rate of 0 or below fails the load that way, its error logged.
int load_to_ram(Downloader& device, const std::string& IMGPATH, int load_ram_baud, common::SlotLog& log);

}  // namespace chip
