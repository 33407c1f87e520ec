#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace soak {

// One way a module comes to the station: a fault of the emulator (or none)
// and what the station must leave for such a module besides its verdict.
struct Variant {
  std::string name;
  nlohmann::json module;  // over a good module of the station's part
  // Identified (past the chip check): a log and a report. A test that ends
  // in synchronisation or the chip check creates no file.
  bool files = true;
  // A record and its database row. A module that never answers SYNC looks
  // to the station like an empty slot, which it records nothing for.
  bool record = true;
  // The MAC is read at synchronisation, so the record names it, also when
  // the test fails later. A module of another family has its MAC where the
  // station's family does not look.
  bool mac_read = true;
};

using Variants = std::vector<Variant>;

// Every fault variant kav-modsim has, for a KAV200-L7A station, in the
// order of a slot's queue.
const Variants& variants();
// All but the named ones; throws std::invalid_argument for a name that is
// none of them.
Variants variants_without(const std::vector<std::string>& names);

// The emulator's fixture: four slots, each a repeated queue of the
// variants, each slot starting at another place of the list so that
// different faults meet in the RF lock.
nlohmann::json scenario(const Variants& list, int insert_pause_ms);

// The variant of the module at `place` (1, 2, ...) of `slot`'s queue.
const Variant& variant_at(const Variants& list, int slot, int place);

// The MAC the emulator gives the module at `place` of `slot`: twelve
// upper-case hexadecimal digits.
std::string mac_at(int slot, int place);

}  // namespace soak
