/*
 * Runs kav-cli and the image builder as separate processes and judges them by exit code, standard
 * output and standard error, for the settings, part, crc, image-info and testflow commands. Input
 * files are written to a temporary directory first, and the image test feeds the builder's output
 * file to image-info. In these tests 0 means success, 1 an input that could not be used and 2 a
 * wrong command line. testflow differs: for a file it cannot load it reports the trouble, goes on
 * with its built-in tree and still ends with 0.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using testsupport::run_process;

testsupport::ProcessResult kav_cli(const std::vector<std::string>& args) {
  return run_process(KAV_CLI_PATH, args);
}

// Keys are printed in lower case, both "=" and ":" separate a key from its value, and the entries
// of [DEFAULT] follow a section's own without [DEFAULT] being printed as a section. %(root)s is
// replaced from those defaults, so "%(root)s/a.bin" becomes "ram/a.bin".
TEST(CliSettings, PrintsResolvedSectionsInFileOrder) {
  testsupport::TempDir dir;
  const std::string path = dir.write("dutConfig",
                                     "[DEFAULT]\nroot = ram\n[DUT2]\nPORT1 = COM5\nRATE1 : 460800\n"
                                     "[KAV200]\nram = %(root)s/a.bin\n[common_conf]\nauto_start = 1\n");
  const auto result = kav_cli({"settings", path});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto json = nlohmann::ordered_json::parse(result.out);
  EXPECT_EQ(json.dump(), R"({"DUT2":{"port1":"COM5","rate1":"460800","root":"ram"},)"
                         R"("KAV200":{"ram":"ram/a.bin","root":"ram"},)"
                         R"("common_conf":{"auto_start":"1","root":"ram"}})");
}

TEST(CliSettings, UnreadableFileNamesFileAndLine) {
  testsupport::TempDir dir;
  // The bad value stands on the fifth line, with the blank third line counted, which is the number
  // the message must give.
  const std::string path = dir.write("bad.conf", "[a]\nk = 1\n\n[b]\nk = 50%\n");
  const auto result = kav_cli({"settings", path});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "kav-cli: " + path + ":5: value of 'k' in section [b]: '%' must be followed by '%' or '('\n");
  // Sections read before the error are still printed: [a] is there and the faulty [b] is left out,
  // so a caller must look at the exit code and not just at the JSON.
  EXPECT_EQ(nlohmann::ordered_json::parse(result.out).dump(), R"({"a":{"k":"1"}})");

  const auto missing = kav_cli({"settings", dir.path().string() + "/nothing"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("no such file"), std::string::npos);
}

TEST(CliPart, PrintsFamily) {
  // The family cannot be cut out of this part's name, so it has to come from a lookup, and the
  // lookup takes lower case.
  const auto result = kav_cli({"part", "kav320-a"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "KAV200-L7\n");
}

// Input is hex digits in either case, with or without 0x, and the result is printed as two digits,
// so zero comes out as 0x00. An odd number of digits or a character that is no hex digit counts as
// wrong usage.
TEST(CliCrc, PrintsCrc8) {
  EXPECT_EQ(kav_cli({"crc", "313233343536373839"}).out, "0xa1\n");
  EXPECT_EQ(kav_cli({"crc", "021CB801000000"}).out, "0xa2\n");
  EXPECT_EQ(kav_cli({"crc", "0x00"}).out, "0x00\n");
  EXPECT_EQ(kav_cli({"crc", "123"}).exit_code, 2);
  EXPECT_EQ(kav_cli({"crc", "zz"}).exit_code, 2);
}

}  // namespace

namespace {

TEST(CliImage, MkimageThenImageInfo) {
  testsupport::TempDir dir;
  const std::string code = dir.write("code.bin", std::string("\x01\x02\x03", 3));
  const std::string out = (dir.path() / "ram.img").string();
  // One segment is read from a file and the other is filled: 4096 bytes of 0xff. With the 3 bytes
  // of code.bin that makes the total of 4099 which image-info has to report.
  const auto made = testsupport::run_process(
      KAV_MKIMAGE_PATH, {"--family", "kav200l7", "--entry", "0x40380400", "--segment", "0x40380000:" + code,
                         "--segment", "0x3FC88000:fill:4096:0xff", "-o", out});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const auto info = kav_cli({"image-info", out});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_EQ(info.out,
            "family: kav200l7\nentry point: 0x40380400\nsegments: 2\n  0x40380000  3 bytes\n"
            "  0x3fc88000  4096 bytes\ntotal: 4099 bytes\n");

  // The raw segment file doubles as the broken image, as its 3 bytes cannot hold an image header.
  const auto broken = kav_cli({"image-info", code});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_EQ(broken.err, "kav-cli: " + code + ": not an image: 3 bytes is too short\n");

  // No entry point, or no segment, is wrong usage and gives 2. The last call is complete but names
  // a segment file that does not exist, so it gives 1.
  EXPECT_EQ(testsupport::run_process(KAV_MKIMAGE_PATH, {"--family", "kav200", "-o", out}).exit_code, 2);
  const auto empty = testsupport::run_process(KAV_MKIMAGE_PATH, {"--family", "kav200", "--entry", "1", "-o", out});
  EXPECT_EQ(empty.exit_code, 2);
  EXPECT_NE(empty.err.find("at least one --segment is required"), std::string::npos) << empty.err;
  EXPECT_EQ(testsupport::run_process(KAV_MKIMAGE_PATH, {"--family", "kav200", "--entry", "1", "--segment",
                                                        "0x0:" + dir.path().string() + "/missing", "-o", out})
                .exit_code,
            1);
}

// In the checkable column 0 is off, 1 partly on and 2 on. The file gives seven rows and the result
// has 21 entries, so what the file leaves out, such as RX, comes from the built-in tree, while its
// own settings, such as TX at 0, are kept.
TEST(CliTestflow, LoadsAsTheStationAndPrintsTheDictionaryInOrder) {
  testsupport::TempDir dir;
  // TX switched off, a pair list of the operator's; RX partly on
  const std::string flow = dir.write("testFlow",
                                     "- level-index $$ childCount$$ checkable$$ editable$$ value -\n"
                                     "[0           $$ 3$$-1$$ 0$$ ]\n"
                                     "[0-0         $$ 3$$ 1$$ 0$$ RF_TEST]\n"
                                     "[0-0-0       $$ 0$$ 0$$ 0$$ TX]\n"
                                     "[0-1         $$ 3$$ 0$$ 0$$ GENERAL_TEST]\n"
                                     "[0-1-1       $$ 1$$ 2$$ 0$$ GPIO_TEST]\n"
                                     "[0-1-1-0     $$ 1$$-1$$ 0$$ GPIO_TEST_VAL]\n"
                                     "[0-1-1-0-0   $$ 0$$-1$$ 1$$ <GPIO5,GPIO12,1>]\n");
  const std::string out = (dir.path() / "out").string();
  const auto result = kav_cli({"testflow", flow, "--out", out});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto json = nlohmann::ordered_json::parse(result.out);
  EXPECT_EQ(json.size(), 21u);
  EXPECT_EQ(json.begin().key(), "");
  EXPECT_EQ(json["RF_TEST"], 1);
  EXPECT_EQ(json["TX"], 0);
  EXPECT_EQ(json["RX"], 2);
  EXPECT_EQ(json["GPIO_TEST"], 2);
  // The value is the text of the row one level below GPIO_TEST_VAL, not of that row itself.
  EXPECT_EQ(json["GPIO_TEST_VAL"], "<GPIO5,GPIO12,1>");
  EXPECT_EQ(json["USER_FW_VER_TIMEOUT(s)"], "3");
  // The tree is also written to the --out file, where the operator's rows must reappear with the
  // same column layout.
  const std::string written = dir.read("out");
  EXPECT_NE(written.find("[0-0-0       $$ 0$$ 0$$ 0$$ TX]\n"), std::string::npos);
  EXPECT_NE(written.find("[0-1-1-0-0   $$ 0$$-1$$ 1$$ <GPIO5,GPIO12,1>]\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(out + ".default"));

  // A missing file is no failure: the message goes to standard error, the exit code stays 0, and
  // TX is back at 2 as in the built-in tree.
  const auto broken = kav_cli({"testflow", (dir.path() / "missing").string(), "--out", out});
  ASSERT_EQ(broken.exit_code, 0) << broken.err;
  EXPECT_EQ(broken.err, "Test Flow file was broken, load with default config\n");
  EXPECT_EQ(nlohmann::ordered_json::parse(broken.out)["TX"], 2);
}

// A file no station could load as it stands (a line 100,000 levels deep, a
// FIFO) is one line naming it, then the built-in tree, as at the station's
// start-up: no crash, no wait, nothing grown written back.
TEST(CliTestflow, DeepOrSpecialFileIsNamedAndTheBuiltInTreeUsed) {
  testsupport::TempDir dir;
  std::string levels = "[0";
  // The line starts at level 0 and gains one level per pass, so it nests 100,000 levels below the
  // root and is over 200,000 characters long.
  for (int i = 0; i < 100000; ++i) levels += "-0";
  const std::string deep = dir.write("deep", levels + "$$ 0$$ 2$$ 0$$ DEEP]\n");
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {deep, deep + ":1: level index nests 100000 levels deep, more than the 32 a test flow may have\n"},
      {fifo, fifo + ": is a FIFO, not a regular file\n"},
  };
  for (const auto& [flow, said] : cases) {
    const std::string out = (dir.path() / "out").string();
    const auto result =
        run_process(KAV_CLI_PATH, {"testflow", flow, "--out", out}, {0, std::chrono::seconds(20), {}, {}});
    EXPECT_FALSE(result.timed_out) << flow;
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, said + "Test Flow file was broken, load with default config\n");
    EXPECT_EQ(nlohmann::ordered_json::parse(result.out)["RX"], 2);
    // A file this small can hold the built-in tree but not the deep line, so the rejected input
    // was not copied to the output.
    EXPECT_LT(std::filesystem::file_size(out), 2000u);
  }
}

}  // namespace
