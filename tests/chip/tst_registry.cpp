// Every row of the family registry against values written out by hand, so
// that a slip in a row cannot pass because the station and the emulator
// both read it.
#include "chip/families.h"

#include <gtest/gtest.h>

#include "chip/args_define.h"
#include "chip/kavDownloader.h"
#include "chip/kav_gpio_test.h"
#include "support/recording_log.h"

namespace {

// Compares the family registry with literal values by position, so the order and number of rows
// are checked along with their contents. Other tests walk the registry itself and require that a
// downloader, an eFuse layout and a part name all lead back to the row they came from. The rest
// pin down smaller lookups, including what each gives for an unknown name: a null pointer, an
// exception, an empty optional or a default. The lookups of families and parts are case-sensitive.
struct FamilyFacts {
  const char* name;
  std::uint32_t efuse_first_word;
  int efuse_words;
  bool first_word_lowest;
  std::uint32_t mac_lo, mac_hi, revision_mark, uart_divider, security;
  const char* image_tag;
  int load_baud;  // 0: none
  int command_baud_26mhz;
  const char* end_flag;
  bool strongest_rssi_only, keeps_cut_capture, has_gpio;
  std::size_t parts;
};

// KAV110 repeats the register addresses and image tag of KAV100 but has no load rate and no GPIO
// tester. The end flags are compared letter for letter, and their spelling differs between KAV100
// and the KAV200 families.
const FamilyFacts kFacts[] = {
    {"KAV100", 0x3FF00050, 4, true, 0x3FF00054, 0x3FF0005C, 0x3FF0007C, 0x60000014, 0x3FF00060, "kav100", 460800,
     115200, "MODULE_TEST END!!!", false, false, true, 3},
    {"KAV110", 0x3FF00050, 4, true, 0x3FF00054, 0x3FF0005C, 0x3FF0007C, 0x60000014, 0x3FF00060, "kav100", 0, 115200,
     "req_suc", false, false, false, 1},
    {"KAV200", 0x3FF5A000, 7, false, 0x3FF5A004, 0x3FF5A008, 0x3FF6607C, 0x3FF40014, 0x3FF5A05C, "kav200", 921600,
     115200, "MODULE_TEST EDN!!!", true, true, true, 10},
    {"KAV200-L5", 0x3F41A040, 8, false, 0x3F41A048, 0x3F41A04C, 0x3F4C007C, 0x3F400014, 0x3F41A030, "kav200l5", 921600,
     74880, "MODULE_TEST EDN!!!", true, false, true, 5},
    {"KAV200-L7", 0x60007044, 6, false, 0x60007044, 0x60007048, 0x600C007C, 0x60000014, 0x60007030, "kav200l7", 800000,
     115200, "MODULE_TEST EDN!!!", true, false, true, 8},
    {"KAV200-M1", 0x60008844, 6, false, 0x60008844, 0x60008848, 0x6002607C, 0x60000014, 0x60008830, "kav200m1", 921600,
     115200, "MODULE_TEST EDN!!!", true, false, true, 5},
    {"KAV200-M4", 0x60007844, 6, false, 0x60007844, 0x60007848, 0x600C107C, 0x60000014, 0x60007830, "kav200m4", 700000,
     115200, "MODULE_TEST EDN!!!", true, false, true, 8},
    {"KAV200-L8", 0x600B0844, 6, false, 0x600B0844, 0x600B0848, 0x600C207C, 0x60000014, 0x600B0830, "kav200l8", 921600,
     115200, "MODULE_TEST EDN!!!", true, false, true, 2},
    {"KAV200-T9", 0x600B4844, 6, false, 0x600B4844, 0x600B4848, 0x600C307C, 0x60000014, 0x600B4830, "kav200t9", 921600,
     115200, "MODULE_TEST EDN!!!", true, false, true, 3},
};

TEST(Registry, EveryRowHoldsItsFamilysFacts) {
  const auto& rows = chip::families();
  // Has to stop the test on a mismatch, since the loop uses one index for both tables.
  ASSERT_EQ(rows.size(), std::size(kFacts));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const chip::FamilyDef& row = rows[i];
    const FamilyFacts& f = kFacts[i];
    SCOPED_TRACE(f.name);
    EXPECT_EQ(row.name, f.name);
    EXPECT_EQ(row.efuse.first_word, f.efuse_first_word);
    EXPECT_EQ(row.efuse.words, f.efuse_words);
    EXPECT_EQ(row.efuse.first_word_lowest, f.first_word_lowest);
    // KAV200 is the one family whose eFuse layout sets this mark, so the expected value comes from
    // the name and not from a column.
    EXPECT_EQ(row.efuse.revision_mark, row.name == "KAV200");
    EXPECT_EQ(row.rom.mac_lo_reg, f.mac_lo);
    EXPECT_EQ(row.rom.mac_hi_reg, f.mac_hi);
    EXPECT_EQ(row.rom.revision_mark_reg(), f.revision_mark);
    // The revision register is the word after the mark: for KAV200, 0x3FF6607C + 4 = 0x3FF66080.
    EXPECT_EQ(row.rom.revision_reg(), f.revision_mark + 4);
    EXPECT_EQ(row.rom.uart_clkdiv_reg, f.uart_divider);
    EXPECT_EQ(row.rom.security_reg, f.security);
    EXPECT_EQ(row.image_tag, f.image_tag);
    // An absent rate is compared as 0, which is how the table writes it for KAV110.
    EXPECT_EQ(row.load_baud.value_or(0), f.load_baud);
    EXPECT_EQ(row.command_baud_26mhz, f.command_baud_26mhz);
    EXPECT_EQ(row.rf.end_flag, f.end_flag);
    EXPECT_EQ(row.rf.strongest_rssi_only, f.strongest_rssi_only);
    EXPECT_EQ(row.rf.keeps_cut_capture, f.keeps_cut_capture);
    EXPECT_EQ(row.make_gpio != nullptr, f.has_gpio);
    EXPECT_EQ(row.parts.size(), f.parts);
  }
}

TEST(Registry, EveryRowBuildsItsDownloaderAndEveryPartFindsItsFamily) {
  testsupport::RecordingLog log;
  for (const chip::FamilyDef& row : chip::families()) {
    SCOPED_TRACE(std::string(row.name));
    const auto device = row.make_downloader(&log, "COM6", 115200, std::string(row.name), "", 1);
    ASSERT_NE(device, nullptr);
    // Compares addresses: the downloader must refer to the registry row itself, and a copy with
    // equal contents would fail.
    EXPECT_EQ(&device->def, &row);
    EXPECT_EQ(&chip::efuse_layout(row.name), &row.efuse);
    // The lookup by part gives one family name, so a part listed under two families would fail
    // under one of them.
    for (const chip::EfusePart& part : row.parts) EXPECT_EQ(chip::chip_family_of(part.part), std::string(row.name));
  }
  // The two lookups differ on an unknown name: find_family returns null and family throws. Lower
  // case counts as unknown.
  EXPECT_EQ(chip::find_family("KAV999"), nullptr);
  EXPECT_THROW(chip::family("kav200"), std::invalid_argument);
}

TEST(Registry, PartRowsWhereTheyDifferFromTheirFamily) {
  // the parts whose flash hangs on pins of its own
  const std::pair<const char*, std::uint32_t> pins[] = {{"KAV200-A", 0},
                                                        {"KAV200-G", 0x0B408446},
                                                        {"KAV200-K", 0x0B408446},
                                                        {"KAV200-H", 0x102D7446},
                                                        {"KAV200-J", 0x102D7446}};
  for (const auto& [part, word] : pins) {
    for (const chip::EfusePart& row : chip::family("KAV200").parts) {
      // Parts that are not in the list are passed over, so this settles five of the ten KAV200
      // parts.
      if (row.part == part) {
        EXPECT_EQ(row.flash_pins, word) << part;
      }
    }
  }
  // families that compare no fields have no eFuse part table
  for (const char* name : {"KAV110", "KAV200-L8", "KAV200-T9"}) EXPECT_TRUE(chip::efuse_part_table(name).empty());
  // The same number as in the parts column of kFacts: the table leaves out none of this family's
  // parts.
  EXPECT_EQ(chip::efuse_part_table("KAV200-M4").size(), 8u);
}

TEST(Registry, ImageTagOfTheStationsNames) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"KAV200-L7", "kav200l7"}, {"kav200l7", "kav200l7"}, {"KAV100", "kav100"},       {"KAV110", "kav100"},
      {"KAV200-T9", "kav200t9"}, {"kav200", "kav200"},     {"KAV200L7", std::nullopt}, {"kav200-l7", std::nullopt},
      {"kav110", std::nullopt},  {"KAV9", std::nullopt},   {"", std::nullopt},
  };
  // A name must be exactly a registry name or exactly an image tag. KAV200L7 and kav200-l7 are
  // half of each and give nothing. KAV110 shares the kav100 image, so there is no kav110 tag to
  // accept.
  for (const auto& [name, tag] : cases) EXPECT_EQ(chip::image_family_tag(name), tag) << name;
}

// The ROM banner rate the slot listens at before a test, and the chip type
// a plug-in's command line is given.
TEST(Registry, BannerRateAndPluginChipTypeOfEveryFamily) {
  struct Case {
    const char* family;
    int banner_baud;
    const char* plugin_chip_type;
  };
  const Case cases[] = {
      {"KAV100", 74880, "KAV100-A"},   {"KAV110", 115200, "KAV100-A"},  {"KAV200", 115200, "KAV200"},
      {"KAV200-L5", 74880, "KAV200"},  {"KAV200-L7", 115200, "KAV200"}, {"KAV200-M1", 115200, "KAV200"},
      {"KAV200-M4", 115200, "KAV200"}, {"KAV200-L8", 115200, "KAV200"}, {"KAV200-T9", 115200, "KAV200"},
  };
  // Makes a new family fail here until it is given a row above.
  ASSERT_EQ(chip::families().size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    EXPECT_EQ(chip::family(c.family).banner_baud, c.banner_baud);
    EXPECT_EQ(chip::plugin_chip_type(c.family), c.plugin_chip_type);
  }
  // An unknown name is not refused but gets the KAV100-A default, and that includes kav200, which
  // differs from a known family only in case.
  for (const char* unknown : {"KAV100-D2", "kav200", ""}) EXPECT_EQ(chip::plugin_chip_type(unknown), "KAV100-A");
}

// What the KAV100 language's eFuse check asks of each part; every KAV200
// part is left to its family's downloader.
TEST(Registry, EfuseCheckOfEveryPart) {
  // Four parts, as many as kFacts counts for KAV100 (3) and KAV110 (1) together. KAV110 is the
  // name of a family and of a part, so find_part has to know it too.
  const std::pair<const char*, chip::PartCheck> kav100_language[] = {{"KAV100-A", chip::PartCheck::mac_crc},
                                                                     {"KAV105-A", chip::PartCheck::mac_crc_flash},
                                                                     {"KAV105-B", chip::PartCheck::mac_crc_flash},
                                                                     {"KAV110", chip::PartCheck::none}};
  for (const auto& [part, check] : kav100_language) {
    const chip::EfusePart* row = chip::find_part(part);
    ASSERT_NE(row, nullptr) << part;
    EXPECT_EQ(row->check, check) << part;
  }
  for (const chip::FamilyDef& row : chip::families()) {
    // The parts of these two families have checks of their own, compared one by one above.
    if (row.name == "KAV100" || row.name == "KAV110") continue;
    for (const chip::EfusePart& part : row.parts) EXPECT_EQ(part.check, chip::PartCheck::family) << part.part;
  }
  for (const char* unknown : {"kav105-a", "KAV105", ""}) EXPECT_EQ(chip::find_part(unknown), nullptr) << unknown;
}

// GPIO_CHIP_MAP and the part table have literal tests of their own.
TEST(Registry, LoaderMapAndFamilyListKeepTheirOrder) {
  // Both lists hold the same nine names in different orders: this one starts with KAV200, while
  // CHIP_FAMILIES follows the order of the registry rows.
  const char* loaders[] = {"KAV200",    "KAV200-M1", "KAV200-M4", "KAV200-L5", "KAV200-L7",
                           "KAV200-L8", "KAV100",    "KAV110",    "KAV200-T9"};
  ASSERT_EQ(chip::LOADER_MAP.size(), std::size(loaders));
  for (std::size_t i = 0; i < std::size(loaders); ++i) EXPECT_EQ(chip::LOADER_MAP[i].first, loaders[i]);
  const char* families[] = {"KAV100",    "KAV110",    "KAV200",    "KAV200-L5", "KAV200-L7",
                            "KAV200-M1", "KAV200-M4", "KAV200-L8", "KAV200-T9"};
  ASSERT_EQ(chip::CHIP_FAMILIES.size(), std::size(families));
  for (std::size_t i = 0; i < std::size(families); ++i) EXPECT_EQ(chip::CHIP_FAMILIES[i], families[i]);
}

}  // namespace
