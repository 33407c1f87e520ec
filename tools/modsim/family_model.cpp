/*
 * Keeps one row of fixed facts for each chip family and finds a row by its exact name. The lookup
 * returns a reference into static storage, so a caller may hold on to it, and a name without a row
 * throws instead of falling back to some default.
 */
#include "modsim/family_model.h"

#include <stdexcept>
#include <string>

namespace modsim {

namespace {

// The two spellings change roles by family: KAV100 ends with END and misprints EDN, the KAV200
// rows the reverse.
constexpr std::string_view kEnd = "MODULE_TEST END!!!";
constexpr std::string_view kEdn = "MODULE_TEST EDN!!!";

}  // namespace

const FamilyModel kFamilyModels[9] = {
    {"KAV100", 74880, 115200, 17, 0x40100000, 26, true, false, kEnd, kEdn},
    {"KAV110", 74880, 115200, 17, 0x40100000, 26, true, true, "req_suc", "req_suk"},
    {"KAV200", 115200, 115200, 48, 0x40080000, 40, false, false, kEdn, kEnd},
    {"KAV200-M1", 115200, 115200, 48, 0x40370000, 40, false, false, kEdn, kEnd},
    {"KAV200-L7", 115200, 115200, 32, 0x40380000, 40, false, false, kEdn, kEnd},
    {"KAV200-L5", 74880, 74880, 32, 0x40022000, 40, false, false, kEdn, kEnd},
    {"KAV200-M4", 115200, 115200, 64, 0x40390000, 40, false, false, kEdn, kEnd},
    {"KAV200-L8", 115200, 115200, 32, 0x403A0000, 40, false, false, kEdn, kEnd},
    {"KAV200-T9", 115200, 115200, 32, 0x403B0000, 40, false, false, kEdn, kEnd},
};

const FamilyModel& family_model(std::string_view family) {
  for (const FamilyModel& model : kFamilyModels) {
    if (model.family == family) return model;
  }
  throw std::invalid_argument("unknown chip family " + std::string(family));
}

}  // namespace modsim
