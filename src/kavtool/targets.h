#pragma once

#include <cstdint>
#include <string>

#include "kavtool/kav_rom.h"

namespace kavtool {

// Register addresses and MAC places of each family's ROM (ours). Which
// family uses which is the chip family registry's to say.
inline constexpr RomTraits kKav100Traits{"KAV100", 0x3FF00050, 0x3FF00050, 0x3FF00000, 0x60000014,
                                         2,        0x3FF00060, 0x3FF00054, 0x3FF0005C, true};
inline constexpr RomTraits kKav200Traits{"KAV200", 0x3FF5A000, 0x3FF5A000, 0x3FF66000, 0x3FF40014,
                                         1,        0x3FF5A05C, 0x3FF5A004, 0x3FF5A008, false};
inline constexpr RomTraits kKav200M1Traits{"KAV200-M1", 0x6000882C, 0x60008800, 0x60026000, 0x60000014,
                                           1,           0x60008830, 0x60008844, 0x60008848, false};
inline constexpr RomTraits kKav200L7Traits{"KAV200-L7", 0x6000702C, 0x60007000, 0x600C0000, 0x60000014,
                                           1,           0x60007030, 0x60007044, 0x60007048, false};
inline constexpr RomTraits kKav200L5Traits{"KAV200-L5", 0x3F41A02C, 0x3F41A000, 0x3F4C0000, 0x3F400014,
                                           1,           0x3F41A030, 0x3F41A048, 0x3F41A04C, false};
inline constexpr RomTraits kKav200M4Traits{"KAV200-M4", 0x6000782C, 0x60007800, 0x600C1000, 0x60000014,
                                           1,           0x60007830, 0x60007844, 0x60007848, false};
inline constexpr RomTraits kKav200L8Traits{"KAV200-L8", 0x600B082C, 0x600B0800, 0x600C2000, 0x60000014,
                                           1,           0x600B0830, 0x600B0844, 0x600B0848, false};
inline constexpr RomTraits kKav200T9Traits{"KAV200-T9", 0x600B482C, 0x600B4800, 0x600C3000, 0x60000014,
                                           1,           0x600B4830, 0x600B4844, 0x600B4848, false};

// A KAV110 keeps its MAC in three registers of its own, on a KAV100 ROM:
// bytes 0-2 in the low three bytes of `a`, byte 5 in the top byte of `b`,
// bytes 3-4 in the low two bytes of `c`.
struct Kav110MacRegisters {
  std::uint32_t a, b, c;
};
inline constexpr Kav110MacRegisters kKav110MacRegs{0x3FF00054, 0x3FF00058, 0x3FF0005C};

// The ROM class of one family: a KavROM with that family's addresses.
template <const RomTraits& Traits>
class FamilyROM : public KavROM {
 public:
  static constexpr const RomTraits& TRAITS = Traits;
  explicit FamilyROM(const std::string& port_name, int baud = KAV_ROM_BAUD) : KavROM(Traits, port_name, baud) {}
};

using KAV100ROM = FamilyROM<kKav100Traits>;  // KAV100 and KAV110
using KAV200ROM = FamilyROM<kKav200Traits>;
using KAV200M1ROM = FamilyROM<kKav200M1Traits>;
using KAV200L7ROM = FamilyROM<kKav200L7Traits>;
using KAV200L5ROM = FamilyROM<kKav200L5Traits>;
using KAV200M4ROM = FamilyROM<kKav200M4Traits>;
using KAV200L8ROM = FamilyROM<kKav200L8Traits>;
using KAV200T9ROM = FamilyROM<kKav200T9Traits>;

}  // namespace kavtool
