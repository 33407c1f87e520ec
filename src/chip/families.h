#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chip/efuse_layout.h"
#include "chip/efuse_parts.h"
#include "common/slot_log.h"
#include "kavtool/kav_rom.h"

namespace chip {

class Downloader;
class GpioTester;
struct GpioContext;
struct FamilyDef;

// Builds a family's downloader: frame, port, rate, family, part, slot number.
using DownloaderFactory = std::unique_ptr<Downloader> (*)(common::SlotLog* frame, const std::string& port, int baudrate,
                                                          const std::string& chip, const std::string& sub_chip,
                                                          int num);
// Builds a family's GPIO tester from its row.
using GpioFactory = std::unique_ptr<GpioTester> (*)(const FamilyDef& row, GpioContext& obj);

// What the RF evaluation must know of a family; the engine hands it on.
struct FamilyRfValues {
  std::string_view end_flag;  // the line that ends the self-test output
  bool strongest_rssi_only;   // judge only the strongest figure of an RSSI line
  bool keeps_cut_capture;     // a capture ended by silence still counts
};

// Everything the station knows of one chip family. Adding a family is one
// row in families.cpp plus its downloader class (and a GPIO class for a new
// GPIO language).
struct FamilyDef {
  std::string_view name;
  std::string_view alias_of;          // the family whose ROM, eFuse layout and image it shares; empty for none
  const kavtool::RomTraits& rom;      // the ROM's registers
  EfuseLayout efuse;                  // where the eFuse words are and what their fields are
  std::vector<EfusePart> parts;       // part numbers (upper case) in table order, with their eFuse field values
  bool checks_part_fields;            // whether the eFuse check compares the fields with `parts`
  std::string_view image_tag;         // the family tag its RAM test image carries
  std::optional<int> load_baud;       // the rate raised to before a load; none: loads at the ROM's rate
  int command_baud_26mhz;             // the test image's command rate with a 26 MHz crystal (115200 otherwise)
  int banner_baud;                    // the rate the ROM prints its boot banner at
  std::string_view plugin_chip_type;  // what a plug-in's "autochiptype" becomes
  FamilyRfValues rf;
  int loader_order;  // place in LOADER_MAP and GPIO_CHIP_MAP
  DownloaderFactory make_downloader;
  GpioFactory make_gpio;       // null: the family's test image has no GPIO language
  std::string_view gpio_name;  // KAV200 language: the name in the GPIO log lines
  int gpio_words;              // KAV200 language: 32-bit words of one command, 16 pins each
};

// Every family, in the order of the part table.
const std::vector<FamilyDef>& families();

// Every family in the order of LOADER_MAP and GPIO_CHIP_MAP.
std::vector<const FamilyDef*> families_in_loader_order();

// The family of that name; nothing for an unknown name.
const FamilyDef* find_family(std::string_view name);
// The same, throwing std::invalid_argument for an unknown name.
const FamilyDef& family(std::string_view name);

// The family's ROM class on an opened port; throws std::invalid_argument for
// an unknown family and SerialError for a port that cannot be opened.
std::unique_ptr<kavtool::KavROM> make_rom(std::string_view family, const std::string& port_name,
                                          int baud = kavtool::KavROM::KAV_ROM_BAUD);

// The part of that number (upper case) in any family; nothing for an
// unknown part.
const EfusePart* find_part(std::string_view part);

// What a plug-in is told of the family; an unknown name is told "KAV100-A".
std::string_view plugin_chip_type(std::string_view family);

// The image tag of a family named as the station names it ("KAV200-L7"
// gives "kav200l7"); a tag itself is taken too. Nothing for an unknown name.
std::optional<std::string> image_family_tag(std::string_view name);

}  // namespace chip
