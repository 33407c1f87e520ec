/*
 * Builds the registry that holds one row per chip family: ROM traits, eFuse layout, part table,
 * baud rates, RF values and the factories for its downloader and GPIO tester. Small helpers build
 * the layouts and parts, one function builds each row, and families() constructs all rows once and
 * keeps them for the rest of the program. The lookups below scan those rows and hand out
 * references or pointers into them, so other code can ask the registry instead of branching on
 * family names.
 */
#include "chip/families.h"

#include <algorithm>
#include <stdexcept>

#include "chip/kavDownloader_kav100.h"
#include "chip/kavDownloader_kav200.h"
#include "chip/kav_gpio_kav100.h"
#include "chip/kav_gpio_kav200.h"
#include "common/text_util.h"
#include "kavtool/targets.h"

namespace chip {

namespace {

using kavtool::RomTraits;
using Values = std::vector<std::uint32_t>;

// Gives each downloader class a plain function of one common signature, which a row can store as
// its factory; the class must have a constructor taking these six arguments.
template <typename Class>
std::unique_ptr<Downloader> downloader(common::SlotLog* frame, const std::string& port, int baudrate,
                                       const std::string& chip, const std::string& sub_chip, int num) {
  return std::make_unique<Class>(frame, port, baudrate, chip, sub_chip, num);
}

// Ignores the row, but takes it so that both GPIO factories have the same signature.
std::unique_ptr<GpioTester> kav100_gpio(const FamilyDef&, GpioContext& obj) {
  return std::make_unique<KAV100GPIO>(obj);
}

// Passes the row on, so that one tester class can serve all KAV200 families.
std::unique_ptr<GpioTester> kav200_gpio(const FamilyDef& row, GpioContext& obj) {
  return std::make_unique<KAV200GPIO>(obj, row);
}

// Both ends are included, lowest first, so the first bit becomes the least significant bit of the
// field.
std::vector<int> span(int first, int last) {
  std::vector<int> bits;
  for (int bit = first; bit <= last; ++bit) bits.push_back(bit);
  return bits;
}

// For a field whose top bit is listed apart from the rest: span_and(105, 107, 98) gives 105, 106,
// 107, 98, where bit 98 has weight 8.
std::vector<int> span_and(int first, int last, int high) {
  std::vector<int> bits = span(first, last);
  bits.push_back(high);
  return bits;
}

// The MAC in MAC order and its CRC, where every KAV200 family keeps them.
std::vector<EfuseField> kav200_mac_fields() {
  // MAC order is not bit order. mac0 and mac1 share composite bits 128-159 with the CRC, and mac2
  // to mac5 fill bits 160-191 from the top byte down, so a layout needs at least six words to
  // reach them.
  return {{"mac0", span(136, 143)}, {"mac1", span(128, 135)}, {"mac2", span(184, 191)},   {"mac3", span(176, 183)},
          {"mac4", span(168, 175)}, {"mac5", span(160, 167)}, {"mac_crc", span(144, 151)}};
}

// A KAV200 family's layout: its words start `offset` after the ROM's eFuse
// base, the most significant first.
EfuseLayout kav200_layout(const RomTraits& rom, std::uint32_t offset, int words, std::vector<EfuseField> fields) {
  // The MAC fields come first, so efuse_fields lists them before the family's own.
  std::vector<EfuseField> all = kav200_mac_fields();
  all.insert(all.end(), fields.begin(), fields.end());
  // The ROM's chip_name becomes the layout's family and so appears in the error text of field().
  return {rom.chip_name, rom.efuse_base + offset, words, false, std::move(all)};
}

// Four words, lowest first, make bits 0-127. Fields may overlap: in_package_flash_4 is also bit 4
// of flash_code_a, so a flash_code_a of 0x10 sets it, and writing one with set_field changes the
// other.
EfuseLayout kav100_layout() {
  const RomTraits& rom = kavtool::kKav100Traits;
  return {rom.chip_name,
          rom.efuse_base,
          4,
          true,
          {{"mac_crc_low", span(16, 23)},
           {"mac_low0", span(24, 31)},
           {"mac_low1", span(32, 39)},
           {"mac_low2", span(40, 47)},
           {"mac_low3", span(48, 55)},
           {"mac_crc_high", span(88, 95)},
           {"mac_high0", span(96, 103)},
           {"mac_high1", span(104, 111)},
           {"mac_high2", span(112, 119)},
           {"in_package_flash_80", {80}},
           {"in_package_flash_4", {4}},
           {"flash_code_a", span(0, 7)},
           {"flash_code_b", span(120, 127)}}};
}

// The package number takes its weight 8 from bit 98, below the other three: KAV200-J's package 6
// means bits 106 and 107 set, 105 and 98 clear.
EfuseLayout kav200_main_layout() {
  const RomTraits& rom = kavtool::kKav200Traits;
  EfuseLayout layout = kav200_layout(
      rom, 0, 7, {{"single_core", {96}}, {"package", span_and(105, 107, 98)}, {"rev3_111", {111}}, {"rev3_52", {52}}});
  // Replaces the address computed from the eFuse base, because this family's words are read from a
  // register base of their own.
  layout.first_word = rom.efuse_rd_reg_base;
  // Makes efuse_fields add "rev3". Each KAV200 part lists that field, and match_part fails an
  // entry whose field is absent, so without this no part of the family would match.
  layout.revision_mark = true;
  return layout;
}

// For families whose parts are only known by name; the entries still serve chip_family_of and
// find_part.
std::vector<EfusePart> parts_without_fields(std::initializer_list<const char*> names) {
  std::vector<EfusePart> parts;
  for (const char* name : names) parts.push_back({name, {}});
  return parts;
}

// single is a list because a part may accept both values, as KAV200-G does; package and rev3 each
// allow exactly one. Parts without flash pins of their own keep 0.
EfusePart kav200_part(const char* part, std::uint32_t package, Values single, std::uint32_t rev3,
                      std::uint32_t flash_pins = 0) {
  return {part, {{"package", {package}}, {"single_core", std::move(single)}, {"rev3", {rev3}}}, flash_pins};
}

// The words that attach the flash of the KAV200 parts with flash pins of
// their own.
constexpr std::uint32_t kFlashPinsGK = 0x0B408446;
constexpr std::uint32_t kFlashPinsHJ = 0x102D7446;

EfusePart flash_psram_part(const char* part, std::uint32_t flash, std::uint32_t psram) {
  return {part, {{"flash", {flash}}, {"psram", {psram}}}};
}

// package is a list because KAV200-L7C accepts 0 and 2.
EfusePart flash_package_part(const char* part, std::uint32_t flash, Values package) {
  return {part, {{"flash", {flash}}, {"package", std::move(package)}}};
}

// Each KAV200-M4 part also requires package 0, so any other package value matches no entry.
EfusePart m4_part(const char* part, std::uint32_t flash, std::uint32_t psram) {
  return {part, {{"flash", {flash}}, {"psram", {psram}}, {"package", {0}}}};
}

constexpr FamilyRfValues kKav100Rf{
    .end_flag = "MODULE_TEST END!!!", .strongest_rssi_only = false, .keeps_cut_capture = false};
// Shared by the KAV200 rows except KAV200 itself, which differs in keeps_cut_capture.
constexpr FamilyRfValues kKav200Rf{
    .end_flag = "MODULE_TEST EDN!!!", .strongest_rssi_only = true, .keeps_cut_capture = false};

// KAV100-A lists no fields and so fits any values in match_part, while the KAV105 parts are told
// apart by both flash codes. The check member sets how far each part's eFuse check goes.
FamilyDef kav100_row() {
  return {
      .name = "KAV100",
      .alias_of = "",
      .rom = kavtool::kKav100Traits,
      .efuse = kav100_layout(),
      .parts = {{.part = "KAV100-A", .fields = {}, .flash_pins = 0, .check = PartCheck::mac_crc},
                {.part = "KAV105-A",
                 .fields = {{"flash_code_a", {0x10}}, {"flash_code_b", {0x00}}},
                 .flash_pins = 0,
                 .check = PartCheck::mac_crc_flash},
                {.part = "KAV105-B",
                 .fields = {{"flash_code_a", {0x30}}, {"flash_code_b", {0x04}}},
                 .flash_pins = 0,
                 .check = PartCheck::mac_crc_flash}},
      .checks_part_fields = true,
      .image_tag = "kav100",
      .load_baud = 460800,
      .command_baud_26mhz = 115200,
      .banner_baud = 74880,
      .plugin_chip_type = "KAV100-A",
      .rf = kKav100Rf,
      .loader_order = 7,
      .make_downloader = downloader<KAV100Downloader>,
      .make_gpio = kav100_gpio,
      .gpio_name = "",
      .gpio_words = 0,
  };
}

// Shares the ROM traits, eFuse layout and image tag of KAV100 but keeps its own baud rates, RF end
// flag and downloader. load_baud is empty and make_gpio is null, so code that uses either has to
// test it first.
FamilyDef kav110_row() {
  return {
      .name = "KAV110",
      .alias_of = "KAV100",
      .rom = kavtool::kKav100Traits,
      .efuse = kav100_layout(),
      .parts = {{.part = "KAV110", .fields = {}, .flash_pins = 0, .check = PartCheck::none}},
      .checks_part_fields = false,
      .image_tag = "kav100",
      .load_baud = std::nullopt,
      .command_baud_26mhz = 115200,
      .banner_baud = 115200,
      .plugin_chip_type = "KAV100-A",
      .rf = {.end_flag = "req_suc", .strongest_rssi_only = false, .keeps_cut_capture = false},
      .loader_order = 8,
      .make_downloader = downloader<KAV110Downloader>,
      .make_gpio = nullptr,
      .gpio_name = "",
      .gpio_words = 0,
  };
}

// Package alone does not settle the part: package 5 with single_core 0 is KAV200-H when rev3 is 1
// and KAV200-K when it is 0. The mark word must therefore be passed to efuse_fields before
// matching.
FamilyDef kav200_row() {
  return {
      .name = "KAV200",
      .alias_of = "",
      .rom = kavtool::kKav200Traits,
      .efuse = kav200_main_layout(),
      .parts = {kav200_part("KAV200-A", 1, {0}, 0), kav200_part("KAV200-B", 1, {0}, 1),
                kav200_part("KAV200-C", 7, {0}, 1), kav200_part("KAV200-D", 0, {0}, 0),
                kav200_part("KAV200-E", 0, {0}, 1), kav200_part("KAV200-F", 1, {1}, 0),
                kav200_part("KAV200-G", 4, {0, 1}, 1, kFlashPinsGK), kav200_part("KAV200-H", 5, {0}, 1, kFlashPinsHJ),
                kav200_part("KAV200-J", 6, {0}, 1, kFlashPinsHJ), kav200_part("KAV200-K", 5, {0}, 0, kFlashPinsGK)},
      .checks_part_fields = true,
      .image_tag = "kav200",
      .load_baud = 921600,
      .command_baud_26mhz = 115200,
      .banner_baud = 115200,
      .plugin_chip_type = "KAV200",
      .rf = {.end_flag = "MODULE_TEST EDN!!!", .strongest_rssi_only = true, .keeps_cut_capture = true},
      .loader_order = 1,
      .make_downloader = downloader<KAV200Downloader>,
      .make_gpio = kav200_gpio,
      .gpio_name = "KAV200",
      .gpio_words = 3,
  };
}

// The parts carry KAV310 names, but the family is KAV200-L5. Package reaches bit 216, beyond the
// 192 bits of a six-word layout, hence the eight words. Flash 13 is 1 + 4 + 8, so bits 27, 29 and
// 30. KAV310-B and KAV310-D have equal fields, as do KAV310-C and KAV310-E.
FamilyDef kav200_l5_row() {
  return {
      .name = "KAV200-L5",
      .alias_of = "",
      .rom = kavtool::kKav200L5Traits,
      .efuse = kav200_layout(kavtool::kKav200L5Traits, 0x40, 8, {{"package", span(214, 216)}, {"flash", span(27, 31)}}),
      .parts = {flash_package_part("KAV310-A", 13, {1}), flash_package_part("KAV310-B", 9, {1}),
                flash_package_part("KAV310-C", 5, {1}), flash_package_part("KAV310-D", 9, {1}),
                flash_package_part("KAV310-E", 5, {1})},
      .checks_part_fields = true,
      .image_tag = "kav200l5",
      .load_baud = 921600,
      .command_baud_26mhz = 74880,
      .banner_baud = 74880,
      .plugin_chip_type = "KAV200",
      .rf = kKav200Rf,
      .loader_order = 4,
      .make_downloader = downloader<KAV200L5Downloader>,
      .make_gpio = kav200_gpio,
      .gpio_name = "KAV200L5",
      .gpio_words = 2,
  };
}

// Covers KAV320 and KAV330 parts too. Entries overlap: with flash 9, package 0 fits KAV200-L7B and
// KAV200-L7C, and package 2 fits KAV200-L7C and KAV200-L7D; the earlier one is suggested. Flash 17
// is 1 + 16, so bits 91 and 95.
FamilyDef kav200_l7_row() {
  return {
      .name = "KAV200-L7",
      .alias_of = "",
      .rom = kavtool::kKav200L7Traits,
      .efuse = kav200_layout(kavtool::kKav200L7Traits, 0x44, 6, {{"package", span(85, 87)}, {"flash", span(91, 95)}}),
      .parts = {flash_package_part("KAV200-L7", 0, {0}), flash_package_part("KAV200-L7A", 17, {0}),
                flash_package_part("KAV200-L7B", 9, {0}), flash_package_part("KAV200-L7C", 9, {0, 2}),
                flash_package_part("KAV200-L7D", 9, {2}), flash_package_part("KAV320-A", 10, {1}),
                flash_package_part("KAV320-B", 9, {1}), flash_package_part("KAV330-A", 9, {3})},
      .checks_part_fields = true,
      .image_tag = "kav200l7",
      .load_baud = 800000,
      .command_baud_26mhz = 115200,
      .banner_baud = 115200,
      .plugin_chip_type = "KAV200",
      .rf = kKav200Rf,
      .loader_order = 5,
      .make_downloader = downloader<KAV200L7Downloader>,
      .make_gpio = kav200_gpio,
      .gpio_name = "KAV200L7",
      .gpio_words = 2,
  };
}

// Flash is bits 85 to 88 in a row, so the 2 of KAV200-M1C is bit 86 alone; psram then separates
// parts with equal flash, such as KAV200-M1C and KAV200-M1D.
FamilyDef kav200_m1_row() {
  return {
      .name = "KAV200-M1",
      .alias_of = "",
      .rom = kavtool::kKav200M1Traits,
      .efuse =
          kav200_layout(kavtool::kKav200M1Traits, 0x44, 6, {{"flash", span_and(85, 87, 88)}, {"psram", span(92, 95)}}),
      .parts = {flash_psram_part("KAV200-M1", 0, 0), flash_psram_part("KAV200-M1A", 0, 1),
                flash_psram_part("KAV200-M1B", 1, 0), flash_psram_part("KAV200-M1C", 2, 0),
                flash_psram_part("KAV200-M1D", 2, 1)},
      .checks_part_fields = true,
      .image_tag = "kav200m1",
      .load_baud = 921600,
      .command_baud_26mhz = 115200,
      .banner_baud = 115200,
      .plugin_chip_type = "KAV200",
      .rf = kKav200Rf,
      .loader_order = 2,
      .make_downloader = downloader<KAV200M1Downloader>,
      .make_gpio = kav200_gpio,
      .gpio_name = "KAV200M1",
      .gpio_words = 3,
  };
}

// psram 10 is 2 + 8, so bits 36 and 38. KAV200-M4A and KAV200-M4F have equal fields, so both match
// the same chip and KAV200-M4A, the earlier, is suggested.
FamilyDef kav200_m4_row() {
  return {
      .name = "KAV200-M4",
      .alias_of = "",
      .rom = kavtool::kKav200M4Traits,
      .efuse = kav200_layout(kavtool::kKav200M4Traits, 0x44, 6,
                             {{"flash", span(91, 95)}, {"psram", span(35, 38)}, {"package", span(85, 87)}}),
      .parts = {m4_part("KAV200-M4", 0, 0), m4_part("KAV200-M4A", 0, 9), m4_part("KAV200-M4B", 0, 10),
                m4_part("KAV200-M4C", 17, 0), m4_part("KAV200-M4D", 17, 10), m4_part("KAV200-M4E", 10, 6),
                m4_part("KAV200-M4F", 0, 9), m4_part("KAV200-M4G", 0, 7)},
      .checks_part_fields = true,
      .image_tag = "kav200m4",
      .load_baud = 700000,
      .command_baud_26mhz = 115200,
      .banner_baud = 115200,
      .plugin_chip_type = "KAV200",
      .rf = kKav200Rf,
      .loader_order = 3,
      .make_downloader = downloader<KAV200M4Downloader>,
      .make_gpio = kav200_gpio,
      .gpio_name = "KAV200M4",
      .gpio_words = 4,
  };
}

// The layout holds just the MAC and its CRC. With checks_part_fields false, efuse_part_table
// returns an empty table although the row has parts.
FamilyDef kav200_l8_row() {
  return {
      .name = "KAV200-L8",
      .alias_of = "",
      .rom = kavtool::kKav200L8Traits,
      .efuse = kav200_layout(kavtool::kKav200L8Traits, 0x44, 6, {}),
      .parts = parts_without_fields({"KAV200-L8", "KAV200-L8A"}),
      .checks_part_fields = false,
      .image_tag = "kav200l8",
      .load_baud = 921600,
      .command_baud_26mhz = 115200,
      .banner_baud = 115200,
      .plugin_chip_type = "KAV200",
      .rf = kKav200Rf,
      .loader_order = 6,
      .make_downloader = downloader<KAV200L8Downloader>,
      .make_gpio = kav200_gpio,
      .gpio_name = "KAV200L8",
      .gpio_words = 2,
  };
}

// Set up like KAV200-L8, with no part fields to check; its loader_order of 9 puts it last in
// loader order.
FamilyDef kav200_t9_row() {
  return {
      .name = "KAV200-T9",
      .alias_of = "",
      .rom = kavtool::kKav200T9Traits,
      .efuse = kav200_layout(kavtool::kKav200T9Traits, 0x44, 6, {}),
      .parts = parts_without_fields({"KAV200-T9A", "KAV200-T9B", "KAV200-T9C"}),
      .checks_part_fields = false,
      .image_tag = "kav200t9",
      .load_baud = 921600,
      .command_baud_26mhz = 115200,
      .banner_baud = 115200,
      .plugin_chip_type = "KAV200",
      .rf = kKav200Rf,
      .loader_order = 9,
      .make_downloader = downloader<KAV200T9Downloader>,
      .make_gpio = kav200_gpio,
      .gpio_name = "KAV200T9",
      .gpio_words = 2,
  };
}

// The rows in the order of the part table.
std::vector<FamilyDef> make_families() {
  // This order carries over to CHIP_TYPE_DEFS and CHIP_FAMILIES; the loader's order is kept apart,
  // in loader_order.
  std::vector<FamilyDef> rows;
  rows.push_back(kav100_row());
  rows.push_back(kav110_row());
  rows.push_back(kav200_row());
  rows.push_back(kav200_l5_row());
  rows.push_back(kav200_l7_row());
  rows.push_back(kav200_m1_row());
  rows.push_back(kav200_m4_row());
  rows.push_back(kav200_l8_row());
  rows.push_back(kav200_t9_row());
  return rows;
}

}  // namespace

const std::vector<FamilyDef>& families() {
  // Built on the first call, because the constants in args_define.cpp call this during static
  // initialization, when the order between source files is not fixed.
  static const std::vector<FamilyDef> rows = make_families();
  return rows;
}

// Sorts pointers, not rows, so the registry keeps its order. The loader_order values are distinct,
// which makes the result definite although std::sort is not stable: KAV200, KAV200-M1, KAV200-M4
// come first.
std::vector<const FamilyDef*> families_in_loader_order() {
  std::vector<const FamilyDef*> rows;
  for (const FamilyDef& row : families()) rows.push_back(&row);
  std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->loader_order < b->loader_order; });
  return rows;
}

// Matches the exact, case-sensitive name and gives null for an unknown one; alias_of is not
// consulted.
const FamilyDef* find_family(std::string_view name) {
  for (const FamilyDef& row : families()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// For callers that cannot go on without a row; find_family is the variant that does not throw.
const FamilyDef& family(std::string_view name) {
  const FamilyDef* row = find_family(name);
  if (!row) throw std::invalid_argument("unknown chip family " + std::string(name));
  return *row;
}

// The caller owns the result. An unknown name throws before a KavROM is made, and KAV110 gets the
// KAV100 traits.
std::unique_ptr<kavtool::KavROM> make_rom(std::string_view name, const std::string& port_name, int baud) {
  return std::make_unique<kavtool::KavROM>(family(name).rom, port_name, baud);
}

// Searches all families, including those whose fields go unchecked, so KAV110 is found here.
// Unlike chip_family_of it does not change case, so the part must be given in upper case.
const EfusePart* find_part(std::string_view part) {
  for (const FamilyDef& row : families()) {
    for (const EfusePart& entry : row.parts) {
      if (entry.part == part) return &entry;
    }
  }
  return nullptr;
}

// An unknown family falls back to KAV100-A instead of failing.
std::string_view plugin_chip_type(std::string_view name) {
  const FamilyDef* row = find_family(name);
  return row ? row->plugin_chip_type : "KAV100-A";
}

// Accepts a family name or a tag, both case-sensitive: "KAV110" and "kav100" each give "kav100".
// KAV100 and KAV110 share that tag, so it cannot be turned back into one family.
std::optional<std::string> image_family_tag(std::string_view name) {
  for (const FamilyDef& row : families()) {
    if (name == row.name || name == row.image_tag) return std::string(row.image_tag);
  }
  return std::nullopt;
}

}  // namespace chip
