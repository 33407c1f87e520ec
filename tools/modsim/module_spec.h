#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace modsim {

// What one emulated module is: its chip and what the ROM reads from it.
struct ModuleSpec {
  std::string family = "KAV200";  // chip family name ("KAV200-L7", "KAV110")
  // eFuse fields by the names of the family's layout ("package", "flash",
  // "single_core", "flash_code_a", ...); fields not named are 0.
  std::map<std::string, std::uint32_t> fields;
  std::array<std::uint8_t, 6> mac{0x24, 0x0A, 0xC4, 0x01, 0x02, 0x03};
  bool mac_crc_ok = true;             // false: the eFuse MAC CRC does not fit the MAC
  std::uint8_t kav100_serial = 0x5A;  // KAV100: the low group's byte that is no MAC byte
  int crystal_mhz = 40;
  std::uint32_t flash_id = 0x1640C8;
  bool secure_boot = false;
  bool flash_encryption = false;
  int revision = 1;
  bool revision_register_bit = false;  // KAV200: bit 31 of the revision register

  // The rate of the ROM's banner: 74880 for KAV100 (and KAV110) and
  // KAV200-L5, 115200 otherwise.
  int native_baud() const;
};

// The registers the ROM serves for a module: eFuse words with its fields,
// MAC and MAC CRCs, the security and revision registers. The UART divider is
// not among them: it depends on the rate of the synchronisation.
std::map<std::uint32_t, std::uint32_t> module_registers(const ModuleSpec& spec);

}  // namespace modsim
