/*
 * Turns a chip family's registry row into an rf::FamilyRf that owns its text.
 */
#include "engine/family_rf.h"

#include "chip/families.h"

namespace engine {

rf::FamilyRf family_rf(std::string_view family) {
  const chip::FamilyRfValues& values = chip::family(family).rf;
  return {std::string(values.end_flag), values.strongest_rssi_only, values.keeps_cut_capture};
}

}  // namespace engine
