// The eFuse checks on register words given by hand (what kav-cli efuse
// does), for the rules' edge cases.
#include <gtest/gtest.h>

#include "chip/efuse_check.h"
#include "chip/kavDownloader.h"
#include "modsim/module_spec.h"
#include "modsim/scenario.h"
#include "support/print_capture.h"
#include "support/recording_log.h"

namespace {

// One set of eFuse values, the part the slot is configured for and the expected verdict. The
// fields not named in a case keep what the module specification gives them.
struct EfuseCase {
  const char* what;
  const char* family;
  const char* part;  // configured
  std::map<std::string, std::uint32_t> fields;
  // False damages the stored MAC CRC. KAV100 and KAV200 fail on that, while the M1, M4, L8 and
  // KAV110 cases expect a pass.
  bool mac_crc_ok;
  // The revision mark that sits in a separate register, outside the eFuse words; the KAV200 cases
  // combine it with rev3_111 and rev3_52.
  bool revision_bit;
  bool passes;
  std::vector<std::string> ui;  // what reaches the slot's pane
  const char* line;             // a standard-output line of the check, if any
};

void PrintTo(const EfuseCase& c, std::ostream* os) {
  *os << c.what;
}

class EfuseRules : public testing::TestWithParam<EfuseCase> {};

// Turns the case into register words, hands them to a downloader that has no connection, and
// compares the result, the pane's lines and the printed output.
TEST_P(EfuseRules, Verdict) {
  const EfuseCase& c = GetParam();
  modsim::ModuleSpec spec;
  spec.family = c.family;
  spec.fields = c.fields;
  spec.mac_crc_ok = c.mac_crc_ok;
  spec.revision_register_bit = c.revision_bit;
  spec.secure_boot = true;  // never read without a connection
  testsupport::RecordingLog log;
  auto dl = chip::make_downloader(c.family, &log, "COM6", 115200, c.part);
  // With words given by hand the check needs no ROM, so the port COM6 is not opened.
  dl->given_registers = modsim::module_registers(spec);
  testsupport::PrintCapture printed;
  EXPECT_EQ(dl->efuse_check(), c.passes);
  const std::string out = printed.text();
  // The whole list is compared, so a case with an empty list also demands that the pane receives
  // nothing.
  EXPECT_EQ(log.lines, c.ui);
  if (c.line[0] != '\0') {
    // The added line break ties the text to the end of a line. Its start is free, so a longer line
    // with the same ending would match as well.
    EXPECT_NE(out.find(std::string(c.line) + "\n"), std::string::npos) << out;
  }
  // The specification turns secure boot on, yet the status stays false: it does not come from the
  // given words.
  EXPECT_FALSE(dl->secure_boot_status);
}

using Fields = std::map<std::string, std::uint32_t>;
// Shared by three cases that differ only in the configured part: these codes pass as KAV105-A and
// as KAV100-A but fail as KAV105-B.
const Fields kKav105A{{"flash_code_a", 0x10}, {"flash_code_b", 0x00}};

// A pane tip appears when the words fit another part of the table, and it names the first one that
// fits. With package 3 nothing fits, so there is only the printed error; a configured part missing
// from the table gives no tip either. Revision 3 needs all its marks: without the register bit,
// package 1 is taken for KAV200-A although both eFuse marks are set. For the M1, flash 8 + 2 would
// look like 2 if bit 3 were dropped. The L5 versions are printed in binary without leading zeros,
// so flash 9 reads 0b1001.
INSTANTIATE_TEST_SUITE_P(
    Chip, EfuseRules,
    testing::Values(
        EfuseCase{"KAV200-G single core 0",
                  "KAV200",
                  "KAV200-G",
                  Fields{{"package", 4}, {"rev3_111", 1}, {"rev3_52", 1}},
                  true,
                  true,
                  true,
                  {},
                  ""},
        EfuseCase{"KAV200-G single core 1",
                  "KAV200",
                  "KAV200-G",
                  Fields{{"package", 4}, {"single_core", 1}, {"rev3_111", 1}, {"rev3_52", 1}},
                  true,
                  true,
                  true,
                  {},
                  ""},
        EfuseCase{"revision 3 needs the register bit",
                  "KAV200",
                  "KAV200-B",
                  Fields{{"package", 1}, {"rev3_111", 1}, {"rev3_52", 1}},
                  true,
                  false,
                  false,
                  {"ui tips: chip is KAV200-A"},
                  "chip subtype check error"},
        EfuseCase{"package 3 fits no KAV200 part",
                  "KAV200",
                  "KAV200-A",
                  Fields{{"package", 3}},
                  true,
                  false,
                  false,
                  {},
                  "chip subtype check error"},
        EfuseCase{"package bit 3 comes from bit 98",
                  "KAV200",
                  "KAV200-C",
                  Fields{{"package", 7}, {"rev3_111", 1}, {"rev3_52", 1}},
                  true,
                  true,
                  true,
                  {},
                  ""},
        EfuseCase{"KAV200 MAC CRC damaged",
                  "KAV200",
                  "KAV200-D",
                  Fields{},
                  false,
                  false,
                  false,
                  {},
                  "efuse read error or mac check fail"},
        EfuseCase{"KAV200 part not in the table",
                  "KAV200",
                  "KAV200-Z",
                  Fields{},
                  true,
                  false,
                  false,
                  {},
                  "efuse_chip_type_check chip subtype not found"},
        EfuseCase{"L7B configured on flash 9 package 2",
                  "KAV200-L7",
                  "KAV200-L7B",
                  Fields{{"flash", 9}, {"package", 2}},
                  true,
                  false,
                  false,
                  {"ui tips: chip is KAV200-L7C"},
                  "kav200l7 chip subtype check error"},
        EfuseCase{"L7C on flash 9 package 0",
                  "KAV200-L7",
                  "KAV200-L7C",
                  Fields{{"flash", 9}, {"package", 0}},
                  true,
                  false,
                  true,
                  {},
                  ""},
        EfuseCase{"L7 part not in the table",
                  "KAV200-L7",
                  "KAV999",
                  Fields{},
                  true,
                  false,
                  false,
                  {},
                  "kav200l7 efuse_chip_type_check chip subtype not found"},
        EfuseCase{
            "M1 with a damaged MAC CRC", "KAV200-M1", "KAV200-M1B", Fields{{"flash", 1}}, false, false, true, {}, ""},
        EfuseCase{"M1 flash bit 3 comes from bit 88",
                  "KAV200-M1",
                  "KAV200-M1C",
                  Fields{{"flash", 8 + 2}},
                  true,
                  false,
                  false,
                  {},
                  "kav200m1 chip subtype check error"},
        EfuseCase{"M4 with a damaged MAC CRC",
                  "KAV200-M4",
                  "KAV200-M4E",
                  Fields{{"flash", 10}, {"psram", 6}},
                  false,
                  false,
                  true,
                  {},
                  ""},
        EfuseCase{
            "M4F shares M4A's values", "KAV200-M4", "KAV200-M4F", Fields{{"psram", 9}}, true, false, true, {}, ""},
        EfuseCase{"M4G configured on M4A's values",
                  "KAV200-M4",
                  "KAV200-M4G",
                  Fields{{"psram", 9}},
                  true,
                  false,
                  false,
                  {"ui tips: chip is KAV200-M4A"},
                  "kav200m4 chip subtype check error"},
        EfuseCase{"L5 package and flash versions",
                  "KAV200-L5",
                  "KAV310-E",
                  Fields{{"flash", 5}, {"package", 1}},
                  true,
                  false,
                  true,
                  {},
                  "pkg_version:0b1"},
        EfuseCase{"L5 suggests the first of equal parts",
                  "KAV200-L5",
                  "KAV310-A",
                  Fields{{"flash", 9}, {"package", 1}},
                  true,
                  false,
                  false,
                  {"ui tips: chip is KAV310-B"},
                  "flash_version:0b1001"},
        EfuseCase{
            "L8 whatever its fields", "KAV200-L8", "KAV200-L8", Fields{{"mac_crc", 1}}, false, false, true, {}, ""},
        EfuseCase{"T9 whatever its fields", "KAV200-T9", "KAV200-T9", Fields{}, true, false, true, {}, ""},
        EfuseCase{"KAV105-A codes as KAV105-A", "KAV100", "KAV105-A", kKav105A, true, false, true, {}, ""},
        EfuseCase{"KAV105-A codes as KAV105-B", "KAV100", "KAV105-B", kKav105A, true, false, false, {}, ""},
        EfuseCase{"KAV105-A codes as KAV100-A", "KAV100", "KAV100-A", kKav105A, true, false, true, {}, ""},
        EfuseCase{"KAV105-B codes as KAV105-B",
                  "KAV100",
                  "KAV105-B",
                  Fields{{"flash_code_a", 0x30}, {"flash_code_b", 0x04}},
                  true,
                  false,
                  true,
                  {},
                  ""},
        EfuseCase{"KAV105-A without flash in the package",
                  "KAV100",
                  "KAV105-A",
                  Fields{{"flash_code_a", 0x00}, {"flash_code_b", 0x00}},
                  true,
                  false,
                  false,
                  {},
                  ""},
        EfuseCase{"KAV100 MAC CRCs damaged", "KAV100", "KAV100-A", Fields{}, false, false, false, {}, ""},
        EfuseCase{"KAV100 unknown part", "KAV100", "KAV100-Z", Fields{}, true, false, false, {}, ""},
        EfuseCase{"KAV100 given a KAV200 part", "KAV100", "KAV200-A", Fields{}, true, false, false, {}, ""},
        EfuseCase{"KAV110 whatever its fields", "KAV110", "KAV110", Fields{}, false, false, true, {}, ""}));

// One part per family with its register words written out by hand from the
// eFuse layout, for the MAC 24:0A:C4:01:02:03 (CRC-8 0x38; KAV100 groups
// 5A 01 02 03 -> 0x1B and 24 0A C4 -> 0x46). The station's check must pass
// them, and the emulator must serve exactly them, so a layout that is wrong
// on both sides at once still fails here.
struct LiteralCase {
  // The configured part and the family must belong together, since the same pair builds the
  // downloader and the emulated module.
  const char* family;
  const char* part;
  // Register address to word. The station is given only these words, so every word its check reads
  // for the family has to be listed.
  std::map<std::uint32_t, std::uint32_t> words;
};

void PrintTo(const LiteralCase& c, std::ostream* os) {
  *os << c.part;
}

class EfuseLiteralWords : public testing::TestWithParam<LiteralCase> {};

// Checks the two sides separately against the same literals: first the station's decoding, then
// the emulator's encoding. A test that only fed one into the other would pass if both had the same
// bit in the wrong place.
TEST_P(EfuseLiteralWords, StationPassesThemAndTheEmulatorServesThem) {
  const LiteralCase& c = GetParam();
  auto dl = chip::make_downloader(c.family, nullptr, "COM6", 115200, c.part);
  dl->given_registers = c.words;
  testsupport::PrintCapture printed;
  EXPECT_TRUE(dl->efuse_check());
  const std::string out = printed.text();
  // A passing check must not print the word "error" anywhere, which catches a complaint that does
  // not change the verdict.
  EXPECT_EQ(out.find("error"), std::string::npos) << out;

  // The last two arguments have to produce the MAC ending 01:02:03 that is written into the
  // literal words; other numbers would change the MAC words and their CRCs.
  const auto served = modsim::module_registers(modsim::default_module(c.family, c.part, 1, 0x0203));
  // Runs over the literal words only, so registers that the emulator serves beyond them are not
  // compared.
  for (const auto& [address, word] : c.words) {
    // Ends the test on a missing address, as at() below would throw for it.
    ASSERT_TRUE(served.count(address)) << std::hex << address;
    EXPECT_EQ(served.at(address), word) << std::hex << "register 0x" << address;
  }
}

// In the families from KAV200 on, the MAC takes two words: 0xC4010203 holds its last four bytes,
// and 0x0038240A holds the CRC 0x38 above the first two, 24 and 0A. The KAV100 splits it:
// 0x5A1B0030 is 5A, the CRC 1B and code A, 0x00030201 holds 01 02 03 from the low end, 0x46000000
// has the other CRC on top, and 0x04C40A24 is code B above 24 0A C4. For a field, take KAV330-A:
// 0x48600000 has bits 21 and 22 set for package 3, and 27 and 30 for flash 1001, which is 9.
INSTANTIATE_TEST_SUITE_P(
    Chip, EfuseLiteralWords,
    testing::Values(
        // flash code A 0x30 in bits 0-7, code B 0x04 in 120-127; low group from bit 16, high group from bit 88
        LiteralCase{
            "KAV100",
            "KAV105-B",
            {{0x3FF00050, 0x5A1B0030}, {0x3FF00054, 0x00030201}, {0x3FF00058, 0x46000000}, {0x3FF0005C, 0x04C40A24}}},
        // the MAC registers A (0x54), B (0x58, top byte) and C (0x5C, low half) over the eFuse words
        LiteralCase{
            "KAV110",
            "KAV110",
            {{0x3FF00050, 0x5A1B0000}, {0x3FF00054, 0x00240AC4}, {0x3FF00058, 0x03000000}, {0x3FF0005C, 0x00C40102}}},
        // package 5 in bits 9 and 11 of +12, revision-3 marks in +12 bit 15, +20 bit 20 and the register
        LiteralCase{"KAV200",
                    "KAV200-H",
                    {{0x3FF5A000, 0x00000000},
                     {0x3FF5A004, 0xC4010203},
                     {0x3FF5A008, 0x0038240A},
                     {0x3FF5A00C, 0x00008A00},
                     {0x3FF5A010, 0x00000000},
                     {0x3FF5A014, 0x00100000},
                     {0x3FF5A018, 0x00000000},
                     {0x3FF6607C, 0x80000000}}},
        // flash 2 in +0x50 bit 22, PSRAM 1 in bit 28
        LiteralCase{"KAV200-M1",
                    "KAV200-M1D",
                    {{0x60008844, 0xC4010203},
                     {0x60008848, 0x0038240A},
                     {0x6000884C, 0x00000000},
                     {0x60008850, 0x10400000},
                     {0x60008854, 0x00000000},
                     {0x60008858, 0x00000000}}},
        // package 3 in +0x50 bits 21-22, flash 9 in bits 27 and 30
        LiteralCase{"KAV200-L7",
                    "KAV330-A",
                    {{0x60007044, 0xC4010203},
                     {0x60007048, 0x0038240A},
                     {0x6000704C, 0x00000000},
                     {0x60007050, 0x48600000},
                     {0x60007054, 0x00000000},
                     {0x60007058, 0x00000000}}},
        // package 1 in +0x44 bit 22, flash 13 in +0x5C bits 27, 29 and 30
        LiteralCase{"KAV200-L5",
                    "KAV310-A",
                    {{0x3F41A040, 0x00000000},
                     {0x3F41A044, 0x00400000},
                     {0x3F41A048, 0xC4010203},
                     {0x3F41A04C, 0x0038240A},
                     {0x3F41A050, 0x00000000},
                     {0x3F41A054, 0x00000000},
                     {0x3F41A058, 0x00000000},
                     {0x3F41A05C, 0x68000000}}},
        // flash 10 in +0x50 bits 28 and 30, PSRAM 6 in +0x54 bits 4-5
        LiteralCase{"KAV200-M4",
                    "KAV200-M4E",
                    {{0x60007844, 0xC4010203},
                     {0x60007848, 0x0038240A},
                     {0x6000784C, 0x00000000},
                     {0x60007850, 0x50000000},
                     {0x60007854, 0x00000030},
                     {0x60007858, 0x00000000}}},
        LiteralCase{"KAV200-L8",
                    "KAV200-L8",
                    {{0x600B0844, 0xC4010203},
                     {0x600B0848, 0x0038240A},
                     {0x600B084C, 0x00000000},
                     {0x600B0850, 0x00000000},
                     {0x600B0854, 0x00000000},
                     {0x600B0858, 0x00000000}}},
        LiteralCase{"KAV200-T9",
                    "KAV200-T9",
                    {{0x600B4844, 0xC4010203},
                     {0x600B4848, 0x0038240A},
                     {0x600B484C, 0x00000000},
                     {0x600B4850, 0x00000000},
                     {0x600B4854, 0x00000000},
                     {0x600B4858, 0x00000000}}}),
    [](const testing::TestParamInfo<LiteralCase>& info) {
      // There is one case per family, so the family alone makes a unique name. The dash is
      // replaced because GoogleTest does not accept it in test names.
      std::string name = info.param.family;
      for (char& ch : name) ch = ch == '-' ? '_' : ch;
      return name;
    });

// The MAC has two CRCs on the KAV100, one for each group. Damaging one at a time shows that either
// alone fails the check, which a case with both damaged cannot tell.
TEST(EfuseRules, OneGroupOfKav100MacCrcDamaged) {
  modsim::ModuleSpec spec;
  spec.family = "KAV100";
  auto registers = modsim::module_registers(spec);
  for (std::uint32_t flip : {0x00FF0000u, 0xFF000000u}) {
    // The CRC of the low group is in bits 16 to 23 of the first word, that of the high group in
    // the top byte of the third, so each mask belongs to one address.
    const std::uint32_t address = flip == 0x00FF0000u ? 0x3FF00050 : 0x3FF00058;  // low group CRC, high group CRC
    auto damaged = registers;
    // Inverts all eight CRC bits, so the stored value differs from the right one whatever the MAC
    // is.
    damaged[address] ^= flip;
    auto dl = chip::make_downloader("KAV100", nullptr, "COM6", 115200, "KAV100-A");
    dl->given_registers = damaged;
    EXPECT_FALSE(dl->efuse_check()) << std::hex << address;
    // The same downloader gets the undamaged words back and has to pass: a failed check must leave
    // nothing behind that spoils the next one.
    dl->given_registers = registers;
    EXPECT_TRUE(dl->efuse_check());
  }
}

// Covers a word that cannot be read, then the joining of words into one number, which the checks
// for reading order and leading zeros pin down.
TEST(EfuseRules, ReadFailuresAndComposite) {
  modsim::ModuleSpec spec;
  spec.family = "KAV200-L5";
  auto registers = modsim::module_registers(spec);
  // Takes away one word that the L5 check needs, the one holding the flash version. The missing
  // word has to count as a read error and not as zero.
  registers.erase(0x3F41A05C);
  auto dl = chip::make_downloader("KAV200-L5", nullptr, "COM6", 115200, "KAV310-A");
  dl->given_registers = registers;
  testsupport::PrintCapture printed;
  EXPECT_FALSE(dl->efuse_check());
  // The whole output is compared: the reader's own line comes first, then the general one, and no
  // subtype message follows because the check ends there.
  EXPECT_EQ(printed.text(), "kav200l5 efuse reg read error\nefuse read error or mac check fail\n");

  // the first word read is the most significant
  EXPECT_EQ(chip::efuse_hex(chip::compose_efuse({0x1, 0x2, 0xABCDEF}, false)), "10000000200abcdef");
  // With true the order is reversed and the last word becomes the most significant: 0x2 in front,
  // then 0x1 padded to eight digits, which gives 2 00000001. Padding applies to every word below
  // the top one; leading zeros of the whole number are dropped.
  EXPECT_EQ(chip::efuse_hex(chip::compose_efuse({0x1, 0x2}, true)), "200000001");
  // An empty composite still prints one digit, not an empty string.
  EXPECT_EQ(chip::efuse_hex(chip::EfuseComposite()), "0");
}

}  // namespace
