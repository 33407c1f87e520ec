#pragma once

#include "chip/kavDownloader.h"

namespace chip {

// KAV100 family: four eFuse words with the lowest first, two MAC CRC groups,
// and a rate raise by one unanswered write-register packet.
class KAV100Downloader : public Downloader {
 public:
  static constexpr std::uint8_t KAV_WRITE_REG = 9;

  explicit KAV100Downloader(common::SlotLog* frame, const std::string& port = "COM6", int baudrate = 115200,
                            const std::string& chip = "KAV100", const std::string& sub_chip = "", int num = 1);

  std::optional<EfuseComposite> efuse_read() override;
  bool mac_crc_check(const EfuseComposite& value);
  bool efuse_check() override;
  bool efuse_check_105(const EfuseComposite& value);
  // Frames and sends a raw command packet without awaiting an answer.
  void command_chg_baud(std::uint8_t op, const std::string& data);
  // The write-register packet with 10 ms added to the delay.
  void write_reg_chg_baud(std::uint32_t address, std::uint32_t value, std::uint32_t mask, std::uint32_t delay_us);
  // The divider is the UART clock (the ROM's multiple of the crystal the
  // synchronisation measured, 26 MHz before one) over the rate.
  bool set_higher_baud(int baud);
  bool get_flash_id(kavtool::KavROM& connection) override;
  bool load_ram(const std::string& image_path, std::optional<int> baud = std::nullopt) override;
};

// KAV110: a KAV100 ROM with the MAC in three registers of its own, no flash
// to identify and no rate raise before loading.
class KAV110Downloader : public KAV100Downloader {
 public:
  explicit KAV110Downloader(common::SlotLog* frame, const std::string& port = "COM6", int baudrate = 115200,
                            const std::string& chip = "KAV110", const std::string& sub_chip = "", int num = 1);

  bool get_flash_id(kavtool::KavROM& connection) override;
  bool load_ram(const std::string& image_path, std::optional<int> baud = std::nullopt) override;
  std::array<std::uint8_t, 6> get_mac() override;
};

}  // namespace chip
