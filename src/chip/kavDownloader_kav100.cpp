/*
 * Checks the eFuse words against the configured part and raises the UART rate by writing the ROM's
 * clock divider register directly. For a load, set_higher_baud computes the divider from
 * crystal_freq, sends it and moves the port to the new rate before load_ram_process sends the
 * image. device_sync should come first, since it measures the crystal. KAV110Downloader reuses the
 * eFuse check but replaces the flash, load and MAC steps.
 */
#include "chip/kavDownloader_kav100.h"

#include <chrono>
#include <thread>

#include "chip/efuse_check.h"
#include "chip/families.h"
#include "chip/rate_setting.h"
#include "common/console_print.h"
#include "kavtool/protocol.h"
#include "kavtool/targets.h"

namespace chip {

using common::try_print;
using namespace std::chrono_literals;

namespace {

// Before a synchronisation has measured the crystal.
constexpr int kUsualCrystalMhz = 26;

}  // namespace

// The port, rate and slot number are accepted only to fit the common factory arguments; the
// connection is made later by device_init.
KAV100Downloader::KAV100Downloader(common::SlotLog* frame, const std::string&, int, const std::string& chip,
                                   const std::string& sub_chip, int)
    : Downloader(frame, chip, sub_chip) {}

std::optional<EfuseComposite> KAV100Downloader::efuse_read() {
  return read_efuse_words("kav100 efuse reg read error");
}

bool KAV100Downloader::mac_crc_check(const EfuseComposite& value) {
  return kav100_mac_crc_ok(value);
}

bool KAV100Downloader::efuse_check() {
  flash_encrypt_status = false;
  chip_description = library_chip_description();
  const auto value = efuse_read();
  if (!value) {
    try_print("efuse read error");
    return false;
  }
  // Stored only after a complete read, so a failed one leaves the previous composite in place.
  efuse = *value;
  // the part is looked up in every family, not only in this one's rows: the
  // check has always gone by the part number alone
  const EfusePart* part = find_part(sub_chip);
  // The part's own rule decides how much is checked: mac_crc stops after the CRC groups, while
  // mac_crc_flash also needs the flash fields to match.
  switch (part ? part->check : PartCheck::family) {
    case PartCheck::none:
      return true;
    case PartCheck::mac_crc:
      return mac_crc_check(efuse);
    case PartCheck::mac_crc_flash:
      return mac_crc_check(efuse) && efuse_check_105(efuse);
    case PartCheck::family:
      break;
  }
  // a part of another language, or none at all
  return false;
}

bool KAV100Downloader::efuse_check_105(const EfuseComposite& value) {
  auto field = [&](const char* name) { return get_field(value, def.efuse.field(name)); };
  // With both flash fields 0 the part is refused before the table is consulted; one nonzero field
  // is enough to go on.
  if (field("in_package_flash_80") == 0 && field("in_package_flash_4") == 0) return false;
  // the flash codes of the part table
  return match_part(efuse_part_table(def.name), sub_chip, efuse_fields(def.name, value)).matches;
}

void KAV100Downloader::command_chg_baud(std::uint8_t op, const std::string& data) {
  connection().write(kavtool::encode_packet(kavtool::Packet{kavtool::kRequest, op, 0, data}));
}

void KAV100Downloader::write_reg_chg_baud(std::uint32_t address, std::uint32_t value, std::uint32_t mask,
                                          std::uint32_t delay_us) {
  std::string payload;
  // The packet needs the words in this order. set_higher_baud passes a delay of 10000, so 20000
  // microseconds go out.
  for (std::uint32_t word : {address, value, mask, delay_us + 10000}) kavtool::put_u32(payload, word);
  command_chg_baud(KAV_WRITE_REG, payload);
}

bool KAV100Downloader::set_higher_baud(int baud) {
  require_baud(baud, chip + " load rate");
  const int crystal_mhz = positive_whole_number(crystal_freq).value_or(kUsualCrystalMhz);
  // Widened to 64 bits before multiplying. With a clock multiple of 2 and a 26 MHz crystal the
  // clock is 52000000 Hz, and 921600 baud gives a divider of 56, the fraction being dropped.
  const std::uint64_t uart_clock_hz =
      static_cast<std::uint64_t>(def.rom.uart_clock_per_crystal) * static_cast<std::uint64_t>(crystal_mhz) * 1'000'000;
  const std::uint64_t divider = uart_clock_hz / static_cast<std::uint64_t>(baud);
  write_reg_chg_baud(def.rom.uart_clkdiv_reg, static_cast<std::uint32_t>(divider), 0x0FFFFFFF, 10000);
  serial::SerialPort& port = *connection()._port;
  // The packet must leave at the old rate, so the port is flushed and given 10 ms before its rate
  // changes. Clearing the input afterwards keeps the unread answer from being taken for the reply
  // to the first load command.
  port.flush();
  std::this_thread::sleep_for(10ms);
  port.set_baudrate(baud);
  port.reset_input_buffer();
  // the ROM's answer at the old rate may still be arriving
  port.set_baudrate(baud);
  port.reset_input_buffer();
  return true;
}

bool KAV100Downloader::get_flash_id(kavtool::KavROM& connection) {
  return attach_and_read_flash_id(connection, 0);
}

bool KAV100Downloader::load_ram(const std::string& image_path, std::optional<int> baud) {
  // value_or evaluates its argument even when baud is given, so the family's row must have a
  // load_baud in either case.
  set_higher_baud(baud.value_or(def.load_baud.value()));
  return load_ram_process(image_path);
}

KAV110Downloader::KAV110Downloader(common::SlotLog* frame, const std::string& port, int baudrate,
                                   const std::string& chip, const std::string& sub_chip, int num)
    : KAV100Downloader(frame, port, baudrate, chip, sub_chip, num) {}

bool KAV110Downloader::get_flash_id(kavtool::KavROM&) {
  // Fixed values stand in for an id and nothing is sent to the chip; flash_id_word and
  // flash_size_detect keep what they held.
  flash_manufacturer_id = 0xFFFF;
  flash_device_id = 0xFF;
  return true;
}

bool KAV110Downloader::load_ram(const std::string& image_path, std::optional<int>) {
  return load_ram_process(image_path);
}

std::array<std::uint8_t, 6> KAV110Downloader::get_mac() {
  kavtool::KavROM& rom = connection();
  const std::uint32_t a = rom.read_reg(kavtool::kKav110MacRegs.a);
  const std::uint32_t b = rom.read_reg(kavtool::kKav110MacRegs.b);
  const std::uint32_t c = rom.read_reg(kavtool::kKav110MacRegs.c);
  // a supplies the first three MAC bytes, and zero there is treated as no address. The error
  // passes through device_sync to its caller.
  if (a == 0) throw kavtool::KavError("Unknown OUI");
  auto byte = [](std::uint32_t word, int shift) { return static_cast<std::uint8_t>(word >> shift); };
  // With a = 0x00112233, c = 0x00004455 and b = 0x66000000 the address is 11 22 33 44 55 66; note
  // that c comes before b.
  return {byte(a, 16), byte(a, 8), byte(a, 0), byte(c, 8), byte(c, 0), byte(b, 24)};
}

}  // namespace chip
