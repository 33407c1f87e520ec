#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/ordered_map.h"

namespace engine {

// What a look at a station folder found, before the station is started
// there: the faults that would stop its start-up, and what it would only
// warn about.
struct FolderFindings {
  std::vector<std::string> faults;
  std::vector<std::string> warnings;
  common::Settings dut_config;  // merged as the slots would get it
};

// Reads the working directory as the station's start-up does, but writes
// nothing there and goes on past a fault, so that every fault is listed:
// the configuration folder, both settings files, the settings that become
// file names, the test flow, the part and its family's workbook and RAM
// test images, and the status service's settings.
FolderFindings look_at_station_folder(const std::filesystem::path& workdir);

}  // namespace engine
