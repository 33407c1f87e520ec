#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testrig {

// A RAM test image that runs on `family`, its segments of the given sizes
// filled with a pattern, written below `dir`; gives its path.
std::string write_image(const testsupport::TempDir& dir, const std::string& family,
                        const std::vector<std::size_t>& segment_sizes, const std::string& file = "ram.img");

}  // namespace testrig
