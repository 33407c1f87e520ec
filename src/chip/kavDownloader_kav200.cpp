#include "chip/kavDownloader_kav200.h"

#include <chrono>
#include <thread>

#include "chip/rate_setting.h"
#include "common/console_print.h"
#include "common/text_util.h"
#include "kavtool/protocol.h"
#include "kavtool/targets.h"

namespace chip {

using common::format_text;
using common::try_print;

namespace {

// The part words that attach the flash of the KAV200 parts with their own
// flash pins.
std::uint32_t kav200_flash_pins(const std::string& part) {
  if (part == "KAV200-G" || part == "KAV200-K") return 0x0B408446;
  if (part == "KAV200-H" || part == "KAV200-J") return 0x102D7446;
  return 0;
}

std::uint32_t field(const EfuseFieldValues& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return 0;
}

std::string binary(std::uint32_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (value & 1)));
    value >>= 1;
  } while (value != 0);
  return "0b" + digits;
}

}  // namespace

// KAV200

KAV200Downloader::KAV200Downloader(common::SlotLog* frame, const std::string&, int, const std::string& chip,
                                   const std::string& sub_chip, int)
    : KAV200Downloader(rom_class<kavtool::KAV200ROM>(), frame, chip, sub_chip) {}

KAV200Downloader::KAV200Downloader(RomClass rom, common::SlotLog* frame, const std::string& chip,
                                   const std::string& sub_chip)
    : Downloader(rom, frame, chip, sub_chip) {}

void KAV200Downloader::change_rate(int baud) {
  require_baud(baud, chip + " load rate");
  try_print(format_text("Changing baud rate to %d", baud));
  std::string payload;
  kavtool::put_u32(payload, static_cast<std::uint32_t>(baud));
  kavtool::put_u32(payload, 0);
  kavtool::KavROM& rom = connection();
  rom.command(kavtool::KavROM::KAV_CHANGE_BAUDRATE, payload);
  rom._set_port_baudrate(baud);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  rom.flush_input();
}

bool KAV200Downloader::load_ram(const std::string& image_path, std::optional<int> baud) {
  change_rate(baud.value_or(921600));
  return load_ram_process(image_path);
}

std::optional<EfuseComposite> KAV200Downloader::efuse_read() {
  return read_efuse_words(rom.traits.efuse_rd_reg_base, 7, false, "kav200 efuse reg read error");
}

bool KAV200Downloader::mac_crc_check(const EfuseComposite& value) {
  return kav200_mac_crc_ok(value);
}

bool KAV200Downloader::check_part_table(std::string_view table_family, const EfuseFieldValues& fields,
                                        const std::string& prefix) {
  const PartMatch match = match_part(efuse_part_table(table_family), sub_chip, fields);
  if (!match.in_table) {
    try_print(prefix + "efuse_chip_type_check chip subtype not found");
    return false;
  }
  if (match.matches) return true;
  try_print(prefix + "chip subtype check error");
  if (!match.suggestion.empty() && frame) frame->ui_print("tips: chip is " + match.suggestion);
  return false;
}

bool KAV200Downloader::efuse_chip_type_check(const EfuseComposite& value) {
  const std::uint32_t syscon = read_reg(rom.traits.dr_reg_syscon_base + 0x7C);
  return check_part_table("KAV200", efuse_fields("KAV200", value, syscon), "");
}

bool KAV200Downloader::get_flash_id(kavtool::KavROM& connection) {
  return attach_and_read_flash_id(connection, kav200_flash_pins(sub_chip));
}

bool KAV200Downloader::efuse_check() {
  flash_encrypt_status = library_flash_encryption();
  chip_description = library_chip_description();
  const auto value = efuse_read();
  if (value) efuse = *value;
  if (!value || !mac_crc_check(*value)) {
    try_print("efuse read error or mac check fail");
    return false;
  }
  return efuse_chip_type_check(efuse);
}

// KAV200-M1

KAV200M1Downloader::KAV200M1Downloader(common::SlotLog* frame, const std::string&, int, const std::string& chip,
                                       const std::string& sub_chip, int)
    : KAV200M1Downloader(rom_class<kavtool::KAV200M1ROM>(), frame, chip, sub_chip) {}

KAV200M1Downloader::KAV200M1Downloader(RomClass rom, common::SlotLog* frame, const std::string& chip,
                                       const std::string& sub_chip)
    : KAV200Downloader(rom, frame, chip, sub_chip) {}

std::optional<EfuseComposite> KAV200M1Downloader::efuse_read() {
  return read_efuse_words(rom.traits.efuse_base + 0x44, 6, false, "kav200 efuse reg read error");
}

bool KAV200M1Downloader::mac_crc_check(const EfuseComposite&) {
  return true;
}

bool KAV200M1Downloader::efuse_chip_type_check(const EfuseComposite& value) {
  return check_part_table("KAV200-M1", efuse_fields("KAV200-M1", value), "kav200m1 ");
}

bool KAV200M1Downloader::get_flash_id(kavtool::KavROM& connection) {
  return attach_and_read_flash_id(connection, 0);
}

bool KAV200M1Downloader::load_with_change_baud(const std::string& image_path, int baud) {
  require_baud(baud, chip + " load rate");
  connection().change_baud(baud);
  return load_ram_process(image_path);
}

// KAV200-L7, KAV200-L8, KAV200-T9

KAV200L7Downloader::KAV200L7Downloader(common::SlotLog* frame, const std::string&, int, const std::string& chip,
                                       const std::string& sub_chip, int)
    : KAV200L7Downloader(rom_class<kavtool::KAV200L7ROM>(), frame, chip, sub_chip) {}

KAV200L7Downloader::KAV200L7Downloader(RomClass rom, common::SlotLog* frame, const std::string& chip,
                                       const std::string& sub_chip)
    : KAV200M1Downloader(rom, frame, chip, sub_chip) {}

bool KAV200L7Downloader::efuse_chip_type_check(const EfuseComposite& value) {
  secure_boot_status = library_secure_boot();
  return check_part_table("KAV200-L7", efuse_fields("KAV200-L7", value), "kav200l7 ");
}

bool KAV200L7Downloader::load_ram(const std::string& image_path, std::optional<int> baud) {
  return load_with_change_baud(image_path, baud.value_or(800000));
}

KAV200L8Downloader::KAV200L8Downloader(common::SlotLog* frame, const std::string&, int, const std::string& chip,
                                       const std::string& sub_chip, int)
    : KAV200L7Downloader(rom_class<kavtool::KAV200L8ROM>(), frame, chip, sub_chip) {}

bool KAV200L8Downloader::efuse_chip_type_check(const EfuseComposite&) {
  return true;
}

bool KAV200L8Downloader::load_ram(const std::string& image_path, std::optional<int> baud) {
  return load_with_change_baud(image_path, baud.value_or(921600));
}

KAV200T9Downloader::KAV200T9Downloader(common::SlotLog* frame, const std::string&, int, const std::string& chip,
                                       const std::string& sub_chip, int)
    : KAV200L7Downloader(rom_class<kavtool::KAV200T9ROM>(), frame, chip, sub_chip) {}

bool KAV200T9Downloader::efuse_chip_type_check(const EfuseComposite&) {
  return true;
}

bool KAV200T9Downloader::load_ram(const std::string& image_path, std::optional<int> baud) {
  return load_with_change_baud(image_path, baud.value_or(921600));
}

// KAV200-L5

KAV200L5Downloader::KAV200L5Downloader(common::SlotLog* frame, const std::string&, int, const std::string& chip,
                                       const std::string& sub_chip, int)
    : KAV200M1Downloader(rom_class<kavtool::KAV200L5ROM>(), frame, chip, sub_chip) {}

std::optional<EfuseComposite> KAV200L5Downloader::efuse_read() {
  return read_efuse_words(rom.traits.efuse_base + 0x40, 8, false, "kav200l5 efuse reg read error");
}

bool KAV200L5Downloader::efuse_chip_type_check(const EfuseComposite& value) {
  const EfuseFieldValues fields = efuse_fields("KAV200-L5", value);
  try_print("pkg_version:" + binary(field(fields, "package")));
  try_print("flash_version:" + binary(field(fields, "flash")));
  try_print("0x" + efuse_hex(value));
  return check_part_table("KAV200-L5", fields, "kav200l5 ");
}

bool KAV200L5Downloader::load_ram(const std::string& image_path, std::optional<int> baud) {
  return load_with_change_baud(image_path, baud.value_or(921600));
}

// KAV200-M4

KAV200M4Downloader::KAV200M4Downloader(common::SlotLog* frame, const std::string&, int, const std::string& chip,
                                       const std::string& sub_chip, int)
    : KAV200M1Downloader(rom_class<kavtool::KAV200M4ROM>(), frame, chip, sub_chip) {}

bool KAV200M4Downloader::efuse_chip_type_check(const EfuseComposite& value) {
  secure_boot_status = library_secure_boot();
  try_print("0x" + efuse_hex(value));
  return check_part_table("KAV200-M4", efuse_fields("KAV200-M4", value), "kav200m4 ");
}

bool KAV200M4Downloader::load_ram(const std::string& image_path, std::optional<int> baud) {
  return load_with_change_baud(image_path, baud.value_or(700000));
}

}  // namespace chip
