/*
 * Turns the description of a module into the register contents that its ROM reports.
 * module_registers collects the fields in one composite eFuse value under the names of the chip's
 * layout, lets the layout split it into registers, and then sets the registers outside that
 * scheme. Rates, pin count and entry address come from the family model instead.
 */
#include "modsim/module_spec.h"

#include <stdexcept>

#include "chip/crc.h"
#include "chip/families.h"
#include "kavtool/targets.h"
#include "modsim/family_model.h"

namespace modsim {

int ModuleSpec::native_baud() const {
  return family_model(family).banner_baud;
}

int ModuleSpec::command_baud() const {
  return crystal_mhz == 26 ? family_model(family).command_baud_26mhz : 115200;
}

int ModuleSpec::pin_count() const {
  return family_model(family).pins;
}

std::uint32_t image_entry_base(const std::string& family) {
  return family_model(family).image_entry_base;
}

namespace {

using chip::EfuseComposite;
using chip::set_field;

void place_kav100_mac(const ModuleSpec& spec, const chip::EfuseLayout& layout, EfuseComposite& value) {
  const auto& m = spec.mac;
  // The order counts, because the CRC runs over the bytes as listed: the serial byte first, then
  // the last three MAC bytes.
  const std::vector<std::uint8_t> low{spec.kav100_serial, m[3], m[4], m[5]};
  const std::vector<std::uint8_t> high{m[0], m[1], m[2]};
  for (int i = 0; i < 4; ++i) set_field(value, layout.field("mac_low" + std::to_string(i)), low[i]);
  for (int i = 0; i < 3; ++i) set_field(value, layout.field("mac_high" + std::to_string(i)), high[i]);
  // XOR with FF flips each bit of the CRC byte, so the spoilt value differs from the right one
  // whatever the MAC is.
  const std::uint8_t spoil = spec.mac_crc_ok ? 0 : 0xFF;
  set_field(value, layout.field("mac_crc_low"), chip::calcrc(low) ^ spoil);
  set_field(value, layout.field("mac_crc_high"), chip::calcrc(high) ^ spoil);
}

void place_kav200_mac(const ModuleSpec& spec, const chip::EfuseLayout& layout, EfuseComposite& value) {
  for (int i = 0; i < 6; ++i) set_field(value, layout.field("mac" + std::to_string(i)), spec.mac[i]);
  const std::vector<std::uint8_t> mac(spec.mac.begin(), spec.mac.end());
  set_field(value, layout.field("mac_crc"), chip::calcrc(mac) ^ (spec.mac_crc_ok ? 0 : 0xFF));
}

// KAV110 keeps its MAC in three registers of its own: A = bytes 0-2, C =
// bytes 3-4, B's top byte = byte 5.
void place_kav110_mac(const ModuleSpec& spec, std::map<std::uint32_t, std::uint32_t>& registers) {
  const auto& m = spec.mac;
  const auto& regs = kavtool::kKav110MacRegs;
  // MAC 24:0A:C4:01:02:03 gives A = 0x00240AC4, 03 in the top byte of B and 0x0102 in the low half
  // of C. The other bits of B and C keep what the layout put there.
  registers[regs.a] = std::uint32_t{m[0]} << 16 | std::uint32_t{m[1]} << 8 | m[2];
  registers[regs.b] = (registers[regs.b] & 0x00FFFFFF) | std::uint32_t{m[5]} << 24;
  registers[regs.c] = (registers[regs.c] & 0xFFFF0000) | std::uint32_t{m[3]} << 8 | m[4];
}

}  // namespace

std::map<std::uint32_t, std::uint32_t> module_registers(const ModuleSpec& spec) {
  const chip::FamilyDef& row = chip::family(spec.family);
  const kavtool::RomTraits& traits = row.rom;
  const chip::EfuseLayout& layout = row.efuse;

  EfuseComposite value;
  if (traits.kav100_mac_layout) {
    place_kav100_mac(spec, layout, value);
  } else {
    place_kav200_mac(spec, layout, value);
  }
  // Set after the MAC, so a field that carries the name of a MAC or CRC field is written last.
  for (const auto& [name, field_value] : spec.fields) set_field(value, layout.field(name), field_value);

  std::map<std::uint32_t, std::uint32_t> registers = layout.registers(value);
  if (family_model(spec.family).own_mac_registers) place_kav110_mac(spec, registers);
  // Bit 0 is secure boot and bit 1 flash encryption, so a module with both reads 3.
  registers[traits.security_reg] = (spec.secure_boot ? 1u : 0u) | (spec.flash_encryption ? 2u : 0u);
  registers[traits.revision_reg()] = static_cast<std::uint32_t>(spec.revision);
  registers[traits.revision_mark_reg()] = spec.revision_register_bit ? 0x80000000u : 0u;
  return registers;
}

}  // namespace modsim
