#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace app {

// Where --init takes the configuration templates from: share/kav-station/
// templates beside the program's folder's parent (an installed or unpacked
// root) or beside the program (the build tree); empty when neither holds them.
std::filesystem::path find_templates(const std::filesystem::path& program);

// kav-station --init: a station folder in `dir` from `templates` (made when
// missing; refused when it already holds config/, nothing is overwritten),
// for `part` when given, with the folders of the family's workbook and RAM
// test images made empty. Says on `out` what must still be put there. Exit
// status: 0 made, 1 refused or failed, 2 an unknown part.
int init_station_folder(const std::filesystem::path& dir, const std::string& part,
                        const std::filesystem::path& templates, std::ostream& out, std::ostream& err);

// kav-station --check: every fault that would stop the station's start-up in
// `dir`, one a line; 0 when it would start, 1 otherwise.
int check_station_folder(const std::filesystem::path& dir, std::ostream& out);

}  // namespace app
