#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chip/efuse_layout.h"
#include "chip/families.h"
#include "common/slot_log.h"
#include "kavtool/kav_rom.h"

namespace chip {

// A slot's access to its chip through the ROM boot-loader: the same
// operations for every family (reset, synchronise, identify, load the RAM
// test image), each family doing them its own way. Used by one slot thread;
// only stopFlg is touched from another thread.
class Downloader {
 public:
  virtual ~Downloader() = default;
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  std::string chip;      // family name, a key of LOADER_MAP
  std::string sub_chip;  // configured part number
  common::SlotLog* frame;
  std::unique_ptr<kavtool::KavROM> kav;  // made by the first device_init, then kept
  const FamilyDef& def;                  // the family's row: ROM, eFuse layout, parts, rates
  std::atomic<bool> stopFlg{false};

  std::string MAC = "000000000000";
  std::string crystal_freq;  // MHz as text, empty until a synchronisation
  std::string init_error;    // why the last device_init gave no connection
  int cmd_baud = 115200;
  long long flash_manufacturer_id = -1;
  long long flash_device_id = -1;
  long long flash_id_word = -1;  // the flash id as read, manufacturer in the low byte; -1 before a read
  long long flash_size_detect = -1;

  EfuseComposite efuse;
  std::vector<std::uint32_t> efuse_words;  // as the last eFuse read gave them; empty when it failed
  bool secure_boot_status = false;
  bool flash_encrypt_status = false;
  std::string chip_description;

  // Register words an engineer read elsewhere stand in for the chip when
  // there is no connection (kav-cli efuse); the library's other reads then
  // give nothing.
  std::optional<std::map<std::uint32_t, std::uint32_t>> given_registers;

  void device_reset(serial::SerialPort& port, const std::string& mode = "download");
  void device_disconnect();
  // The first call opens the connection at the ROM's rate; later calls set
  // the port to `baudrate` and reopen it. A reopen that fails throws
  // serial::SerialError; a rate of 0 or below is printed and gives false.
  bool device_init(const std::string& port, int baudrate);
  // Up to three connection attempts; sets MAC and crystal_freq. An error
  // reading the MAC after the ROM answered is thrown.
  bool device_sync(const std::string& mode = "default_reset");
  // Sends every segment of the image (which must carry the family's image
  // tag) and starts it. An image that cannot be read throws common::FileError.
  bool load_ram_process(const std::string& image_path);
  std::string device_description();

  // Raises the rate the family's way (its default rate without one), then
  // loads and starts the image. A rate of 0 or below throws
  // std::invalid_argument before anything is sent (KAV110 uses no rate).
  virtual bool load_ram(const std::string& image_path, std::optional<int> baud = std::nullopt) = 0;
  virtual std::array<std::uint8_t, 6> get_mac();
  virtual bool get_flash_id(kavtool::KavROM& connection) = 0;
  virtual std::optional<EfuseComposite> efuse_read() = 0;
  virtual bool efuse_check() = 0;

 protected:
  // Throws std::invalid_argument for a family the registry lacks.
  Downloader(common::SlotLog* frame, std::string chip, std::string sub_chip);

  // Given registers and no connection: the chip is read from the words.
  bool offline() const { return !kav && given_registers; }
  // The connection; a KavError when device_init has not made one.
  kavtool::KavROM& connection();
  // A register of the chip, or of given_registers.
  std::uint32_t read_reg(std::uint32_t address);
  // The family's eFuse words, composed; prints `error_line` and gives
  // nothing when a read fails.
  std::optional<EfuseComposite> read_efuse_words(const char* error_line);
  // The library's chip description, secure boot and flash encryption; with
  // given registers, empty and false.
  std::string library_chip_description();
  bool library_secure_boot();
  bool library_flash_encryption();
  // Reads the flash id after attaching the flash with `pins`.
  bool attach_and_read_flash_id(kavtool::KavROM& connection, std::uint32_t pins);
};

// Family name to downloader class, a view of the family registry.
extern const std::vector<std::pair<std::string_view, DownloaderFactory>> LOADER_MAP;

// The family's downloader; nothing for a family LOADER_MAP lacks.
std::unique_ptr<Downloader> make_downloader(std::string_view family, common::SlotLog* frame, const std::string& port,
                                            int baudrate, const std::string& sub_chip);

}  // namespace chip
