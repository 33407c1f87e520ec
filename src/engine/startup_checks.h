#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/ordered_map.h"

namespace engine {

// The configuration folder is there and holds at least one of the two
// settings files; otherwise StartupError naming it, before anything else is
// read or written there.
void check_config_folder(const std::filesystem::path& workdir);

// What every slot of the configured part will need, found at start-up rather
// than by each module: the part is in the part table, its family has a
// section in the system settings, the family's threshold workbook opens and
// its RAM test images for 26, 32 and 40 MHz read as images of that family.
// The first fault throws StartupError naming it.
void check_family_files(const common::Settings& dut_config, const common::Settings& sys_settings,
                        const std::filesystem::path& workdir);
// The same checks, every fault found: the workbook and each image are
// looked at even when another failed; a part or section fault stops there,
// as nothing after it can be found.
std::vector<std::string> family_file_faults(const common::Settings& dut_config, const common::Settings& sys_settings,
                                            const std::filesystem::path& workdir);

}  // namespace engine
