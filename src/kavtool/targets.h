#pragma once

#include <cstdint>
#include <string>

#include "kavtool/kav_rom.h"

namespace kavtool {

// Register addresses and MAC places of each family's ROM (ours). Which
// family uses which is the chip family registry's to say.
inline constexpr RomTraits kKav100Traits{
    .chip_name = "KAV100",
    .efuse_rd_reg_base = 0x3FF00050,
    .efuse_base = 0x3FF00050,
    .dr_reg_syscon_base = 0x3FF00000,
    .uart_clkdiv_reg = 0x60000014,
    .uart_clock_per_crystal = 2,
    .security_reg = 0x3FF00060,
    .mac_lo_reg = 0x3FF00054,
    .mac_hi_reg = 0x3FF0005C,
    .kav100_mac_layout = true,
};
inline constexpr RomTraits kKav200Traits{
    .chip_name = "KAV200",
    .efuse_rd_reg_base = 0x3FF5A000,
    .efuse_base = 0x3FF5A000,
    .dr_reg_syscon_base = 0x3FF66000,
    .uart_clkdiv_reg = 0x3FF40014,
    .uart_clock_per_crystal = 1,
    .security_reg = 0x3FF5A05C,
    .mac_lo_reg = 0x3FF5A004,
    .mac_hi_reg = 0x3FF5A008,
    .kav100_mac_layout = false,
};
inline constexpr RomTraits kKav200M1Traits{
    .chip_name = "KAV200-M1",
    .efuse_rd_reg_base = 0x6000882C,
    .efuse_base = 0x60008800,
    .dr_reg_syscon_base = 0x60026000,
    .uart_clkdiv_reg = 0x60000014,
    .uart_clock_per_crystal = 1,
    .security_reg = 0x60008830,
    .mac_lo_reg = 0x60008844,
    .mac_hi_reg = 0x60008848,
    .kav100_mac_layout = false,
};
inline constexpr RomTraits kKav200L7Traits{
    .chip_name = "KAV200-L7",
    .efuse_rd_reg_base = 0x6000702C,
    .efuse_base = 0x60007000,
    .dr_reg_syscon_base = 0x600C0000,
    .uart_clkdiv_reg = 0x60000014,
    .uart_clock_per_crystal = 1,
    .security_reg = 0x60007030,
    .mac_lo_reg = 0x60007044,
    .mac_hi_reg = 0x60007048,
    .kav100_mac_layout = false,
};
inline constexpr RomTraits kKav200L5Traits{
    .chip_name = "KAV200-L5",
    .efuse_rd_reg_base = 0x3F41A02C,
    .efuse_base = 0x3F41A000,
    .dr_reg_syscon_base = 0x3F4C0000,
    .uart_clkdiv_reg = 0x3F400014,
    .uart_clock_per_crystal = 1,
    .security_reg = 0x3F41A030,
    .mac_lo_reg = 0x3F41A048,
    .mac_hi_reg = 0x3F41A04C,
    .kav100_mac_layout = false,
};
inline constexpr RomTraits kKav200M4Traits{
    .chip_name = "KAV200-M4",
    .efuse_rd_reg_base = 0x6000782C,
    .efuse_base = 0x60007800,
    .dr_reg_syscon_base = 0x600C1000,
    .uart_clkdiv_reg = 0x60000014,
    .uart_clock_per_crystal = 1,
    .security_reg = 0x60007830,
    .mac_lo_reg = 0x60007844,
    .mac_hi_reg = 0x60007848,
    .kav100_mac_layout = false,
};
inline constexpr RomTraits kKav200L8Traits{
    .chip_name = "KAV200-L8",
    .efuse_rd_reg_base = 0x600B082C,
    .efuse_base = 0x600B0800,
    .dr_reg_syscon_base = 0x600C2000,
    .uart_clkdiv_reg = 0x60000014,
    .uart_clock_per_crystal = 1,
    .security_reg = 0x600B0830,
    .mac_lo_reg = 0x600B0844,
    .mac_hi_reg = 0x600B0848,
    .kav100_mac_layout = false,
};
inline constexpr RomTraits kKav200T9Traits{
    .chip_name = "KAV200-T9",
    .efuse_rd_reg_base = 0x600B482C,
    .efuse_base = 0x600B4800,
    .dr_reg_syscon_base = 0x600C3000,
    .uart_clkdiv_reg = 0x60000014,
    .uart_clock_per_crystal = 1,
    .security_reg = 0x600B4830,
    .mac_lo_reg = 0x600B4844,
    .mac_hi_reg = 0x600B4848,
    .kav100_mac_layout = false,
};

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
