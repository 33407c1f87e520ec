/*
 * Carries out the steps the families share. device_init makes or reopens the connection,
 * device_sync waits for the ROM and fills MAC and crystal_freq, and a family's load_ram then hands
 * the image to load_ram_process. Code that needs the ROM gets it from connection(), which throws
 * until device_init has succeeded once. Registers read through read_reg can come from
 * given_registers instead, so eFuse words can be composed without a chip.
 */
#include "chip/kavDownloader.h"

#include <chrono>
#include <thread>

#include "chip/efuse_check.h"
#include "chip/rate_setting.h"
#include "common/console_print.h"
#include "common/text_util.h"
#include "kavtool/bin_image.h"
#include "kavtool/util.h"
#include "serial/serial_opt.h"

namespace chip {

using common::try_print;
using kavtool::KavROM;

// def is looked up with the member chip, which works because the class declares chip before def;
// members are initialised in declaration order.
Downloader::Downloader(common::SlotLog* frame_, std::string chip_, std::string sub_chip_)
    : chip(std::move(chip_)), sub_chip(std::move(sub_chip_)), frame(frame_), def(family(chip)) {}

void Downloader::device_reset(serial::SerialPort& port, const std::string& mode) {
  serial::kav_set_reboot(port, mode);
}

void Downloader::device_disconnect() {
  // Only the port is closed; kav stays, so a later device_init reopens the same connection.
  if (kav && kav->_port->is_open()) kav->_port->close();
}

bool Downloader::device_init(const std::string& port, int baudrate) {
  init_error.clear();
  try {
    // Checked before kav is touched, so a rejected rate neither makes nor changes a connection.
    require_baud(baudrate, "rate of " + port);
  } catch (const std::invalid_argument& error) {
    try_print(error.what());
    init_error = error.what();
    return false;
  }
  if (!kav) {
    try {
      kav = std::make_unique<KavROM>(def.rom, port, KavROM::KAV_ROM_BAUD);
    } catch (const std::exception& error) {
      try_print(error.what());
      init_error = error.what();
      return false;
    }
  } else {
    kav->_port->set_baudrate(baudrate);
    if (!kav->_port->is_open()) kav->_port->open();
  }
  return kav != nullptr;
}

bool Downloader::device_sync(const std::string& mode) {
  KavROM& connection = this->connection();
  const auto strategies = connection._construct_reset_strategy_sequence(mode);
  if (strategies.empty()) return false;
  // A false result from _connect_attempt means the ROM answered. The modulo cycles through the
  // strategies: with two of them, the three attempts use 0, 1, 0.
  for (std::size_t attempt = 0; attempt < 3; ++attempt) {
    if (!connection._connect_attempt(strategies[attempt % strategies.size()], mode)) {
      std::string mac;
      // Two digits per byte keep leading zeros, so 0x0A becomes "0A" and the text is 12 characters
      // long.
      for (std::uint8_t byte : get_mac()) mac += common::format_text("%02x", byte);
      MAC = common::to_upper(mac);
      crystal_freq = std::to_string(connection.get_crystal_freq());
      return true;
    }
    if (stopFlg) break;
  }
  return false;
}

bool Downloader::load_ram_process(const std::string& image_path) {
  // Loaded outside the try block, so an unreadable image is thrown to the caller, while a transfer
  // error gives false.
  const kavtool::FirmwareImage image = kavtool::LoadFirmwareImage(std::string(def.image_tag), image_path);
  constexpr std::size_t block_size = KavROM::KAV_RAM_BLOCK;
  try {
    KavROM& connection = this->connection();
    for (const kavtool::ImageSegment& segment : image.segments) {
      const auto size = static_cast<std::uint32_t>(segment.data.size());
      try_print(common::format_text("Downloading %d bytes at %08x...", static_cast<int>(size), segment.addr));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // A partial last block counts as one: two blocks plus one byte gives 3, and substr returns
      // just that byte for seq 2.
      const std::uint32_t blocks = kavtool::div_roundup(size, block_size);
      connection.mem_begin(size, blocks, block_size, segment.addr);
      for (std::uint32_t seq = 0; seq < blocks; ++seq) {
        connection.mem_block(segment.data.substr(seq * block_size, block_size), seq);
        if (stopFlg) break;
      }
      if (stopFlg) break;
    }
  } catch (const std::exception& error) {
    try_print(std::string("load err->:") + error.what());
    return false;
  }
  // A stopped transfer must not reach mem_finish, which would start an incomplete image.
  if (stopFlg) return false;
  try {
    connection().mem_finish(image.entrypoint);
  } catch (const kavtool::KavNoAnswer&) {
    // the started program need not answer
  } catch (const kavtool::KavError& error) {
    // the ROM refused to start it
    try_print(std::string("load err->:") + error.what());
    return false;
  }
  return true;
}

std::string Downloader::device_description() {
  return connection().get_chip_description();
}

std::array<std::uint8_t, 6> Downloader::get_mac() {
  return connection().read_mac();
}

KavROM& Downloader::connection() {
  if (!kav) throw kavtool::KavError("no connection to the ROM of " + chip);
  return *kav;
}

std::uint32_t Downloader::read_reg(std::uint32_t address) {
  if (!offline()) return connection().read_reg(address);
  auto it = given_registers->find(address);
  // A register missing from the given words is an error, not a zero; read_efuse_words turns it
  // into an empty result.
  if (it == given_registers->end()) {
    throw kavtool::KavError(common::format_text("register 0x%08x was not given", address));
  }
  return it->second;
}

std::optional<EfuseComposite> Downloader::read_efuse_words(const char* error_line) {
  const EfuseLayout& layout = def.efuse;
  std::vector<std::uint32_t> words;
  // Cleared first and filled only after every word was read, so a failed read leaves neither old
  // nor partial words.
  efuse_words.clear();
  try {
    for (int i = 0; i < layout.words; ++i)
      words.push_back(read_reg(layout.first_word + 4 * static_cast<std::uint32_t>(i)));
  } catch (const std::exception&) {
    try_print(error_line);
    return std::nullopt;
  }
  efuse_words = words;
  return compose_efuse(words, layout.first_word_lowest);
}

std::string Downloader::library_chip_description() {
  return offline() ? std::string() : connection().get_chip_description();
}

bool Downloader::library_secure_boot() {
  // offline() is tested first because connection() throws without kav.
  return !offline() && connection().get_secure_boot_enabled();
}

bool Downloader::library_flash_encryption() {
  return !offline() && connection().get_flash_encryption_enabled();
}

bool Downloader::attach_and_read_flash_id(KavROM& connection, std::uint32_t pins) {
  try {
    connection.flash_spi_attach(pins);
    const std::uint32_t id = connection.flash_id();
    // An id of 0x164020 gives manufacturer 0x20, size byte 0x16 and device id 0x4000 | 0x16 =
    // 0x4016. The fields are set only after both calls succeed, so a failure leaves the earlier
    // values.
    flash_id_word = id;
    flash_manufacturer_id = id & 0xFF;
    flash_size_detect = id >> 16 & 0xFF;
    flash_device_id = (id & 0xFF00) | (id >> 16 & 0xFF);
    try_print(common::format_text("manufacturer_id: 0x%llx", flash_manufacturer_id));
    try_print(common::format_text("device_id: 0x%llx", flash_device_id));
    return true;
  } catch (const std::exception&) {
    try_print("get flash id error");
    return false;
  }
}

namespace {

std::vector<std::pair<std::string_view, DownloaderFactory>> loader_map() {
  std::vector<std::pair<std::string_view, DownloaderFactory>> map;
  // The map holds views of the rows' names, so the registry must outlive it.
  for (const FamilyDef* row : families_in_loader_order()) map.emplace_back(row->name, row->make_downloader);
  return map;
}

}  // namespace

const std::vector<std::pair<std::string_view, DownloaderFactory>> LOADER_MAP = loader_map();

std::unique_ptr<Downloader> make_downloader(std::string_view family, common::SlotLog* frame, const std::string& port,
                                            int baudrate, const std::string& sub_chip) {
  for (const auto& [name, factory] : LOADER_MAP) {
    if (name == family) return factory(frame, port, baudrate, std::string(family), sub_chip, 1);
  }
  return nullptr;
}

}  // namespace chip
