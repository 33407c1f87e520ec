#pragma once

#include "chip/efuse_check.h"
#include "chip/kavDownloader.h"

namespace chip {

// KAV200: MAC CRC; the part table with the revision-3 mark; the ROM's own
// change-baud command before a load.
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
  // Compares the fields with the family's part table; `prefix` starts the
  // mismatch and not-found lines.
  bool check_part_table(const EfuseFieldValues& fields, const std::string& prefix);
  // The ROM's change-baud command, then the port follows.
  void change_rate(int baud);
};

// KAV200-M1 and the families built on it: no MAC CRC to compare, flash
// attached with 0.
class KAV200M1Downloader : public KAV200Downloader {
 public:
  explicit KAV200M1Downloader(common::SlotLog* frame, const std::string& port = "COM6", int baudrate = 115200,
                              const std::string& chip = "KAV200-M1", const std::string& sub_chip = "", int num = 1);

  bool mac_crc_check(const EfuseComposite& value) override;
  bool efuse_chip_type_check(const EfuseComposite& value) override;
  bool get_flash_id(kavtool::KavROM& connection) override;

 protected:
  // The library's change_baud at `baud` or the family's load rate, then the load.
  bool load_with_change_baud(const std::string& image_path, std::optional<int> baud);
};

class KAV200L7Downloader : public KAV200M1Downloader {
 public:
  explicit KAV200L7Downloader(common::SlotLog* frame, const std::string& port = "COM6", int baudrate = 115200,
                              const std::string& chip = "KAV200-L7", const std::string& sub_chip = "", int num = 1);
  bool efuse_chip_type_check(const EfuseComposite& value) override;
  bool load_ram(const std::string& image_path, std::optional<int> baud = std::nullopt) override;
};

class KAV200L8Downloader : public KAV200L7Downloader {
 public:
  explicit KAV200L8Downloader(common::SlotLog* frame, const std::string& port = "COM6", int baudrate = 115200,
                              const std::string& chip = "KAV200-L8", const std::string& sub_chip = "", int num = 1);
  bool efuse_chip_type_check(const EfuseComposite& value) override;
};

class KAV200T9Downloader : public KAV200L7Downloader {
 public:
  explicit KAV200T9Downloader(common::SlotLog* frame, const std::string& port = "COM6", int baudrate = 115200,
                              const std::string& chip = "KAV200-T9", const std::string& sub_chip = "", int num = 1);
  bool efuse_chip_type_check(const EfuseComposite& value) override;
};

// KAV200-L5: prints its version fields before the part check.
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
