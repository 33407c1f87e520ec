#pragma once

#include <string_view>

#include "rf/rf_capture.h"

namespace engine {

// The RF block's view of a chip family, copied from its registry row; throws
// std::invalid_argument for an unknown family.
rf::FamilyRf family_rf(std::string_view family);

}  // namespace engine
