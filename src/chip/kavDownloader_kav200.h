#pragma once

#include "chip/efuse_check.h"
#include "chip/kavDownloader.h"

namespace chip {

// KAV200: seven eFuse words from EFUSE_RD_REG_BASE, the most significant
// first; MAC CRC; the part table with the revision-3 mark.
class KAV200Downloader : public Downloader {
 public:
  explicit KAV200Downloader(common::SlotLog* frame, const std::string& port = "COM6", int baudrate = 115200,
                            const std::string& chip = "KAV200", const std::string& sub_chip = "", int num = 1);

  bool load_ram(const std::string& image_path, std::optional<int> baud = std::nullopt) override;
  std::optional<EfuseComposite> efuse_read() override;
  virtual bool mac_crc_check(const EfuseComposite& value);
  virtual bool efuse_chip_type_check(const EfuseComposite& value);
  bool get_flash_id(kavtool::KavROM& connection) override;
  bool efuse_check() override;

 protected:
  KAV200Downloader(RomClass rom, common::SlotLog* frame, const std::string& chip, const std::string& sub_chip);
  // Compares the fields with the family's part table; `prefix` starts the
  // mismatch and not-found lines.
  bool check_part_table(std::string_view table_family, const EfuseFieldValues& fields, const std::string& prefix);
  // The ROM's change-baud command, then the port follows.
  void change_rate(int baud);
};

// KAV200-M1 and the families built on it: six eFuse words from EFUSE_BASE +
// 0x44, no MAC CRC to compare, flash attached with 0.
class KAV200M1Downloader : public KAV200Downloader {
 public:
  explicit KAV200M1Downloader(common::SlotLog* frame, const std::string& port = "COM6", int baudrate = 115200,
                              const std::string& chip = "KAV200-M1", const std::string& sub_chip = "", int num = 1);

  std::optional<EfuseComposite> efuse_read() override;
  bool mac_crc_check(const EfuseComposite& value) override;
  bool efuse_chip_type_check(const EfuseComposite& value) override;
  bool get_flash_id(kavtool::KavROM& connection) override;

 protected:
  KAV200M1Downloader(RomClass rom, common::SlotLog* frame, const std::string& chip, const std::string& sub_chip);
  // The library's change_baud at `baud` or the family's default, then the load.
  bool load_with_change_baud(const std::string& image_path, int baud);
};

class KAV200L7Downloader : public KAV200M1Downloader {
 public:
  explicit KAV200L7Downloader(common::SlotLog* frame, const std::string& port = "COM6", int baudrate = 115200,
                              const std::string& chip = "KAV200-L7", const std::string& sub_chip = "", int num = 1);
  bool efuse_chip_type_check(const EfuseComposite& value) override;
  bool load_ram(const std::string& image_path, std::optional<int> baud = std::nullopt) override;

 protected:
  KAV200L7Downloader(RomClass rom, common::SlotLog* frame, const std::string& chip, const std::string& sub_chip);
};

class KAV200L8Downloader : public KAV200L7Downloader {
 public:
  explicit KAV200L8Downloader(common::SlotLog* frame, const std::string& port = "COM6", int baudrate = 115200,
                              const std::string& chip = "KAV200-L8", const std::string& sub_chip = "", int num = 1);
  bool efuse_chip_type_check(const EfuseComposite& value) override;
  bool load_ram(const std::string& image_path, std::optional<int> baud = std::nullopt) override;
};

class KAV200T9Downloader : public KAV200L7Downloader {
 public:
  explicit KAV200T9Downloader(common::SlotLog* frame, const std::string& port = "COM6", int baudrate = 115200,
                              const std::string& chip = "KAV200-T9", const std::string& sub_chip = "", int num = 1);
  bool efuse_chip_type_check(const EfuseComposite& value) override;
  bool load_ram(const std::string& image_path, std::optional<int> baud = std::nullopt) override;
};

// KAV200-L5: eight eFuse words from EFUSE_BASE + 0x40.
class KAV200L5Downloader : public KAV200M1Downloader {
 public:
  explicit KAV200L5Downloader(common::SlotLog* frame, const std::string& port = "COM6", int baudrate = 115200,
                              const std::string& chip = "KAV200-L5", const std::string& sub_chip = "", int num = 1);
  std::optional<EfuseComposite> efuse_read() override;
  bool efuse_chip_type_check(const EfuseComposite& value) override;
  bool load_ram(const std::string& image_path, std::optional<int> baud = std::nullopt) override;
};

class KAV200M4Downloader : public KAV200M1Downloader {
 public:
  explicit KAV200M4Downloader(common::SlotLog* frame, const std::string& port = "COM6", int baudrate = 115200,
                              const std::string& chip = "KAV200-M4", const std::string& sub_chip = "", int num = 1);
  bool efuse_chip_type_check(const EfuseComposite& value) override;
  bool load_ram(const std::string& image_path, std::optional<int> baud = std::nullopt) override;
};

}  // namespace chip
