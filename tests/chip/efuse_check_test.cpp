// The eFuse checks on register words given by hand (what kav-cli efuse
// does), for the rules' edge cases.
#include <gtest/gtest.h>

#include "chip/efuse_check.h"
#include "chip/kavDownloader.h"
#include "module_spec.h"
#include "support/recording_log.h"

namespace {

// One module given as register values, the part it is checked as, and what the check must return,
// tell the pane and print.
struct EfuseCase {
  const char* what;
  const char* family;
  const char* part;  // configured
  // What the module carries; fields a case does not name are left to module_registers.
  std::map<std::string, std::uint32_t> fields;
  bool mac_crc_ok;
  // Set apart from the rev3 fields, because revision 3 counts only when the register bit agrees
  // with them.
  bool revision_bit;
  bool passes;
  // Compared as a whole: an empty list means that nothing may reach the pane, not even a
  // suggestion.
  std::vector<std::string> ui;  // what reaches the slot's pane
  const char* line;             // a standard-output line of the check, if any
};

// googletest finds this overload by the argument's type and prints the case's name; without it a
// failure would show the bytes of the struct.
void PrintTo(const EfuseCase& c, std::ostream* os) {
  *os << c.what;
}

class EfuseRules : public testing::TestWithParam<EfuseCase> {};

// Builds the registers from the case, hands them to a downloader of the family and runs the check
// with no port opened. Return value, pane lines and standard output are checked separately, since
// a failure may print an error without suggesting a part.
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
  // Has to be set before efuse_check, which takes its words from this map as there is no
  // connection to read them from.
  dl->given_registers = modsim::module_registers(spec);
  testing::internal::CaptureStdout();
  // An EXPECT and not an ASSERT: leaving here would keep the capture open, and the next case could
  // not start its own.
  EXPECT_EQ(dl->efuse_check(), c.passes);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.lines, c.ui);
  if (c.line[0] != '\0') {
    // The newline is part of the search, so the text must end a line but may start inside one:
    // "chip subtype check error" would also be found behind a family prefix.
    EXPECT_NE(out.find(std::string(c.line) + "\n"), std::string::npos) << out;
  }
  // The spec has secure boot on, so false here shows that the status was not taken from the given
  // words.
  EXPECT_FALSE(dl->secure_boot_status);
}

using Fields = std::map<std::string, std::uint32_t>;
// Used by three cases that differ only in the configured part: it passes as KAV105-A and as
// KAV100-A, but not as KAV105-B.
const Fields kKav105A{{"flash_code_a", 0x10}, {"flash_code_b", 0x00}};

// A suggestion appears only if some part of the family fits. Package 1 with both rev3 fields but
// no register bit fails as KAV200-B and suggests KAV200-A; package 3 fits no part and suggests
// nothing. KAV200-L7C takes flash 9 with package 0 or 2, so KAV200-L7B on package 2 is told L7C.
// Where several parts share values the first is named, as M4A for M4G. A damaged MAC CRC fails
// KAV200 and KAV100, while the M1, M4, L8 and KAV110 cases pass with one.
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
        EfuseCase{"KAV110 whatever its fields", "KAV110", "KAV110", Fields{}, false, false, true, {}, ""}));

// KAV100 keeps two MAC CRCs, and one bad one is enough to fail. The table's case damages both at
// once, so it could not show that each is checked.
TEST(EfuseRules, OneGroupOfKav100MacCrcDamaged) {
  modsim::ModuleSpec spec;
  spec.family = "KAV100";
  auto registers = modsim::module_registers(spec);
  // Each mask covers the one byte that holds the CRC in its word: bits 16 to 23 for the low group,
  // 24 to 31 for the high group.
  for (std::uint32_t flip : {0x00FF0000u, 0xFF000000u}) {
    const std::uint32_t address = flip == 0x00FF0000u ? 0x3FF00050 : 0x3FF00058;  // low group CRC, high group CRC
    // A fresh copy in each round, so that only one group is damaged at a time and `registers`
    // stays intact for the counter-check.
    auto damaged = registers;
    // XOR with ones inverts all eight bits of the CRC, so the result differs from the right value
    // whatever that is.
    damaged[address] ^= flip;
    auto dl = chip::make_downloader("KAV100", nullptr, "COM6", 115200, "KAV100-A");
    dl->given_registers = damaged;
    EXPECT_FALSE(dl->efuse_check()) << std::hex << address;
    // The same downloader passes once it has the intact words, so the failure came from the
    // flipped byte and leaves nothing behind that spoils a later check.
    dl->given_registers = registers;
    EXPECT_TRUE(dl->efuse_check());
  }
}

TEST(EfuseRules, ReadFailuresAndComposite) {
  modsim::ModuleSpec spec;
  spec.family = "KAV200-L5";
  auto registers = modsim::module_registers(spec);
  // An address absent from the map stands for a register that cannot be read; the rest of the
  // module is intact.
  registers.erase(0x3F41A05C);
  auto dl = chip::make_downloader("KAV200-L5", nullptr, "COM6", 115200, "KAV310-A");
  dl->given_registers = registers;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(dl->efuse_check());
  // The whole output is compared, so the check must stop at the failed read and print no versions
  // or subtype error after it. The second line also appears for a damaged KAV200 MAC CRC; the
  // first one tells that it was the read.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kav200l5 efuse reg read error\nefuse read error or mac check fail\n");

  // the first word read is the most significant
  EXPECT_EQ(chip::efuse_hex(chip::compose_efuse({0x1, 0x2, 0xABCDEF}, false)), "10000000200abcdef");
  // With true the last word is the most significant: 0x2 comes first, then 0x1 filled up to eight
  // digits, giving 2 00000001. Only the leading word loses its zeros.
  EXPECT_EQ(chip::efuse_hex(chip::compose_efuse({0x1, 0x2}, true)), "200000001");
  // A composite without any words prints as a single zero, not as empty text.
  EXPECT_EQ(chip::efuse_hex(chip::EfuseComposite()), "0");
}

}  // namespace
