/*
 * Checks the eFuse contents of the KAV200 families against the part table, reads their flash id
 * and raises the rate before a RAM load. efuse_check sets the order: library status, eFuse words,
 * MAC CRC, then the part fields, with the variants defining their own versions of single steps.
 * The rate is raised either by the packet change_rate builds or by the library's change_baud, in
 * both cases before load_ram_process. Both need the connection device_init makes.
 */
#include "chip/kavDownloader_kav200.h"

#include <chrono>
#include <thread>

#include "chip/rate_setting.h"
#include "common/console_print.h"
#include "common/text_util.h"
#include "kavtool/protocol.h"

namespace chip {

using common::format_text;
using common::try_print;

namespace {

// A missing name gives 0, which the caller can't tell from a field that really holds 0.
std::uint32_t field(const EfuseFieldValues& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return 0;
}

std::string binary(std::uint32_t value) {
  std::string digits;
  // The loop runs at least once, so 0 gives "0b0". For 6 the bits come out as 0, 1, 1 and each
  // goes to the front, giving "0b110".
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
    : Downloader(frame, chip, sub_chip) {}

void KAV200Downloader::change_rate(int baud) {
  require_baud(baud, chip + " load rate");
  try_print(format_text("Changing baud rate to %d", baud));
  std::string payload;
  kavtool::put_u32(payload, static_cast<std::uint32_t>(baud));
  kavtool::put_u32(payload, 0);
  kavtool::KavROM& rom = connection();
  // The command has to go out at the old rate, so the port follows only afterwards. The pause and
  // the flush then drop stray bytes from the switch before the load begins.
  rom.command(kavtool::KavROM::KAV_CHANGE_BAUDRATE, payload);
  rom._set_port_baudrate(baud);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  rom.flush_input();
}

bool KAV200Downloader::load_ram(const std::string& image_path, std::optional<int> baud) {
  // The default is evaluated even when the caller gives a rate, so the row must hold a load_baud.
  change_rate(baud.value_or(def.load_baud.value()));
  return load_ram_process(image_path);
}

std::optional<EfuseComposite> KAV200Downloader::efuse_read() {
  return read_efuse_words("kav200 efuse reg read error");
}

bool KAV200Downloader::mac_crc_check(const EfuseComposite& value) {
  return kav200_mac_crc_ok(value);
}

bool KAV200Downloader::check_part_table(const EfuseFieldValues& fields, const std::string& prefix) {
  const PartMatch match = match_part(efuse_part_table(def.name), sub_chip, fields);
  // A part number the table lacks is reported apart from a mismatch, because only a mismatch can
  // bring a suggestion of which part the chip is.
  if (!match.in_table) {
    try_print(prefix + "efuse_chip_type_check chip subtype not found");
    return false;
  }
  if (match.matches) return true;
  try_print(prefix + "chip subtype check error");
  // frame may be null, in which case the tip is dropped and the result is still false.
  if (!match.suggestion.empty() && frame) frame->ui_print("tips: chip is " + match.suggestion);
  return false;
}

bool KAV200Downloader::efuse_chip_type_check(const EfuseComposite& value) {
  // This register is read in addition to the eFuse words, so given_registers must contain it too.
  // A failed read is thrown here, not turned into false.
  const std::uint32_t mark = read_reg(def.rom.revision_mark_reg());
  return check_part_table(efuse_fields(def.name, value, mark), "");
}

bool KAV200Downloader::get_flash_id(kavtool::KavROM& connection) {
  std::uint32_t pins = 0;
  for (const EfusePart& part : def.parts) {
    // The comparison is exact and the table is in upper case, so sub_chip must be as well. A part
    // that isn't found is attached with pins 0.
    if (part.part == sub_chip) pins = part.flash_pins;
  }
  return attach_and_read_flash_id(connection, pins);
}

bool KAV200Downloader::efuse_check() {
  flash_encrypt_status = library_flash_encryption();
  chip_description = library_chip_description();
  const auto value = efuse_read();
  // Kept even if the CRC then fails, so the words that were refused can still be looked at.
  if (value) efuse = *value;
  if (!value || !mac_crc_check(*value)) {
    try_print("efuse read error or mac check fail");
    return false;
  }
  return efuse_chip_type_check(efuse);
}

// KAV200-M1

KAV200M1Downloader::KAV200M1Downloader(common::SlotLog* frame, const std::string& port, int baudrate,
                                       const std::string& chip, const std::string& sub_chip, int num)
    : KAV200Downloader(frame, port, baudrate, chip, sub_chip, num) {}

// Accepts every value, so for this class the CRC step says nothing about the MAC.
bool KAV200M1Downloader::mac_crc_check(const EfuseComposite&) {
  return true;
}

bool KAV200M1Downloader::efuse_chip_type_check(const EfuseComposite& value) {
  // No revision mark is passed, so this needs no register beyond the eFuse words.
  return check_part_table(efuse_fields(def.name, value), "kav200m1 ");
}

bool KAV200M1Downloader::get_flash_id(kavtool::KavROM& connection) {
  // Pins are 0 whatever the part, without the table lookup KAV200 does.
  return attach_and_read_flash_id(connection, 0);
}

bool KAV200M1Downloader::load_with_change_baud(const std::string& image_path, std::optional<int> baud) {
  const int rate = baud.value_or(def.load_baud.value());
  // Checked before the connection is used, so a rate of 0 or below throws with nothing sent and
  // the ROM still at its old rate.
  require_baud(rate, chip + " load rate");
  connection().change_baud(rate);
  return load_ram_process(image_path);
}

// KAV200-L7, KAV200-L8, KAV200-T9

KAV200L7Downloader::KAV200L7Downloader(common::SlotLog* frame, const std::string& port, int baudrate,
                                       const std::string& chip, const std::string& sub_chip, int num)
    : KAV200M1Downloader(frame, port, baudrate, chip, sub_chip, num) {}

bool KAV200L7Downloader::efuse_chip_type_check(const EfuseComposite& value) {
  // Recorded before the table check, so it is set even when the part is refused; it doesn't affect
  // the result. With given registers it is false.
  secure_boot_status = library_secure_boot();
  return check_part_table(efuse_fields(def.name, value), "kav200l7 ");
}

bool KAV200L7Downloader::load_ram(const std::string& image_path, std::optional<int> baud) {
  // Takes the library's rate change in place of the packet KAV200 builds in change_rate.
  return load_with_change_baud(image_path, baud);
}

KAV200L8Downloader::KAV200L8Downloader(common::SlotLog* frame, const std::string& port, int baudrate,
                                       const std::string& chip, const std::string& sub_chip, int num)
    : KAV200L7Downloader(frame, port, baudrate, chip, sub_chip, num) {}

// sub_chip is not compared here, and unlike KAV200-L7 secure_boot_status is left as it was.
bool KAV200L8Downloader::efuse_chip_type_check(const EfuseComposite&) {
  return true;
}

KAV200T9Downloader::KAV200T9Downloader(common::SlotLog* frame, const std::string& port, int baudrate,
                                       const std::string& chip, const std::string& sub_chip, int num)
    : KAV200L7Downloader(frame, port, baudrate, chip, sub_chip, num) {}

// As with KAV200-L8, a part number missing from the table passes too.
bool KAV200T9Downloader::efuse_chip_type_check(const EfuseComposite&) {
  return true;
}

// KAV200-L5

KAV200L5Downloader::KAV200L5Downloader(common::SlotLog* frame, const std::string& port, int baudrate,
                                       const std::string& chip, const std::string& sub_chip, int num)
    : KAV200M1Downloader(frame, port, baudrate, chip, sub_chip, num) {}

std::optional<EfuseComposite> KAV200L5Downloader::efuse_read() {
  // The words read still come from the family's eFuse layout; only the printed error line is
  // particular to this class.
  return read_efuse_words("kav200l5 efuse reg read error");
}

bool KAV200L5Downloader::efuse_chip_type_check(const EfuseComposite& value) {
  const EfuseFieldValues fields = efuse_fields(def.name, value);
  // Printed before the table check so that the log shows the fields of a refused chip as well. A
  // package of 2 appears as "pkg_version:0b10".
  try_print("pkg_version:" + binary(field(fields, "package")));
  try_print("flash_version:" + binary(field(fields, "flash")));
  try_print("0x" + efuse_hex(value));
  return check_part_table(fields, "kav200l5 ");
}

bool KAV200L5Downloader::load_ram(const std::string& image_path, std::optional<int> baud) {
  return load_with_change_baud(image_path, baud);
}

// KAV200-M4

KAV200M4Downloader::KAV200M4Downloader(common::SlotLog* frame, const std::string& port, int baudrate,
                                       const std::string& chip, const std::string& sub_chip, int num)
    : KAV200M1Downloader(frame, port, baudrate, chip, sub_chip, num) {}

bool KAV200M4Downloader::efuse_chip_type_check(const EfuseComposite& value) {
  // The status and the raw words are taken first, so both are available when the part doesn't
  // match.
  secure_boot_status = library_secure_boot();
  try_print("0x" + efuse_hex(value));
  return check_part_table(efuse_fields(def.name, value), "kav200m4 ");
}

bool KAV200M4Downloader::load_ram(const std::string& image_path, std::optional<int> baud) {
  // An error from the rate change is thrown and no image is sent; false comes only from the load
  // itself.
  return load_with_change_baud(image_path, baud);
}

}  // namespace chip
