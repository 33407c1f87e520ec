// kav-cli's shared option parser and help pages, across the commands.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/run_process.h"

namespace {

// Runs the program with the default limits and no input, and hands back exit status and both
// output streams for the caller to check.
testsupport::ProcessResult kav_cli(const std::vector<std::string>& args) {
  return testsupport::run_process(KAV_CLI_PATH, args);
}

// Each way a command line can be wrong, once per kind of value: exit 2 and
// exactly one line on standard error that names the fault.
TEST(CliUsage, WrongArgumentsAreOneLineUsageErrors) {
  // A command line without the program's name, and the message it must lead to.
  struct Case {
    std::vector<std::string> args;
    // Only a part of the message has to match, so a row can leave out what another row checks
    // already: "--baud takes a whole" stands for the longer text with the range.
    const char* err;
  };
  // The ports and files named here need not exist: a usage error is expected, not a failure to
  // open them. The numbers sit at the edges of parsing: "115200x" and "1s" have text after a valid
  // number, 99999999999999999999 does not fit 64 bits, "nan" and "inf" are accepted by the usual
  // floating-point parsers, and 0x100000000 is one more than 32 bits can hold. Part and family
  // names may be typed in lower case, and the message gives them back in upper case.
  const Case cases[] = {
      {{}, "usage: kav-cli COMMAND"},
      {{"bogus"}, "kav-cli: unknown command 'bogus'"},
      {{"efuse", "--family", "KAV100", "--words", "0,0,0,0", "--parts", "KAV100-A"}, "unknown option --parts"},
      {{"probe", "/dev/x", "--baud"}, "--baud needs a value"},
      {{"probe", "/dev/x", "--dtr", "on", "--dtr", "off"}, "--dtr given twice"},
      {{"probe", "/dev/x", "--crlf", "--crlf"}, "--crlf given twice"},
      {{"gpio-cmds", "--family", "KAV100"}, "--pairs is required"},
      {{"probe-chip", "--family", "KAV200", "--part", "KAV200-A"}, "PORT is missing"},
      {{"crc", "00", "11"}, "unexpected argument '11'"},
      {{"probe", "/dev/x", "--baud", "115200x"}, "--baud takes a whole number from 1 to 16000000, not '115200x'"},
      {{"probe-chip", "P", "--family", "KAV200", "--part", "KAV200-A", "--baud", "0"}, "--baud takes a whole"},
      {{"probe", "/dev/x", "--baud", "99999999999999999999"}, "--baud takes a whole"},
      {{"probe", "/dev/x", "--for", "nan"}, "--for takes a number from 0 to 3600, not 'nan'"},
      {{"probe", "/dev/x", "--for", "inf"}, "not 'inf'"},
      {{"probe", "/dev/x", "--for", "1s"}, "not '1s'"},
      {{"probe", "/dev/x", "--for", "-0.5"}, "not '-0.5'"},
      {{"probe", "/dev/x", "--dtr", "maybe"}, "--dtr takes on or off, not 'maybe'"},
      {{"gpio-cmds", "--family", "KAV999", "--pairs", "<GPIO5,GPIO12,1>"},
       "unknown chip family 'KAV999'; one of KAV100"},
      {{"rf-judge", "--family", "NOPE", "--workbook", "w.xlsx", "rf.log"}, "unknown chip family 'NOPE'"},
      {{"part", "KAV999"}, "part number 'KAV999' is not in the part table"},
      {{"efuse", "--family", "KAV200", "--part", "KAV999", "--words", "0"}, "part number 'KAV999'"},
      {{"efuse", "--family", "KAV100", "--part", "KAV200-A", "--words", "0,0,0,0"},
       "part KAV200-A is of family KAV200, not KAV100"},
      {{"probe-chip", "P", "--family", "KAV200", "--part", "kav200-l7a"}, "part KAV200-L7A is of family KAV200-L7"},
      {{"probe-chip", "P", "--family", "kav200-m1", "--part", "KAV200-A"},
       "part KAV200-A is of family KAV200, not KAV200-M1"},
      {{"probe-chip", "P"}, "--part is required"},
      {{"efuse", "--family", "KAV200-L7", "--part", "KAV200-L7A", "--words", "0,0,0,0,0,xyz"},
       "--words: 'xyz' is not a 32-bit hexadecimal word"},
      {{"efuse", "--family", "KAV200-L7", "--part", "KAV200-L7A", "--words", "0,0,0"},
       "KAV200-L7 has 6 eFuse words, 3 given"},
      {{"efuse", "--family", "KAV200", "--part", "KAV200-A", "--words", "0,0,0,0,0,0,0", "--syscon", "0x100000000"},
       "--syscon: '0x100000000' is not a 32-bit hexadecimal word"},
      {{"efuse", "--family", "KAV100", "--part", "KAV100-A", "--words", "0,0,0,0", "--syscon", "1"},
       "--syscon is read for family KAV200 only"},
  };
  for (const Case& c : cases) {
    const auto result = kav_cli(c.args);
    // An empty command line has no args[0] to name, so it gets a label of its own.
    const std::string where = c.args.empty() ? "(no arguments)" : c.args[0] + " " + c.err;
    EXPECT_EQ(result.exit_code, 2) << where;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << where << "\n" << result.err;
    // Without arguments the program prints its usage, which is not held to the one-line rule.
    if (!c.args.empty()) {
      // One line end in all, and that one at the very end, makes exactly one complete line: "a\nb"
      // would pass this count but fail the next check.
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
      EXPECT_EQ(result.err.back(), '\n');
      // A script that reads standard output must not take an error message for a result.
      EXPECT_EQ(result.out, "") << where;
    }
  }
}

// Every command has a page on standard output, whatever else is on the line.
TEST(CliUsage, HelpForEveryCommand) {
  // A command and the phrases its page must contain. A new command is covered only once it has a
  // row in the table below.
  struct Case {
    const char* command;
    // Searched in the page as printed, with its line breaks, so rewrapping the help text in the
    // middle of a phrase makes the test fail.
    std::vector<std::string> words;
  };
  // The forms of PORT and the note on its control lines, expected on the pages of both probe and
  // probe-chip and so kept out of their rows.
  const std::vector<std::string> port = {"rfc2217://HOST:PORT", "/dev/ttyUSB0", "COM4", "PORT1's DTR and RTS"};
  const Case cases[] = {
      {"settings", {"FILE"}},
      {"part", {"KAV200-L7: KAV200-L7 KAV200-L7A"}},
      {"crc", {"HEXBYTES"}},
      {"image-info", {"entry point"}},
      {"xlsx", {"--sheet NAME"}},
      {"thresholds", {"--sheet NAME", "ATE"}},
      {"workbook", {"--from-csv CSV OUT.xlsx", "UPPER_TXIQ,20,5", "ATE"}},
      {"rf-judge", {"0 PASS", "1 FAIL", "2 a usage error", "3 ERROR", "KAV200-T9"}},
      {"efuse",
       {"reading order", "hexadecimal", "commas", "KAV100 4", "KAV200 7", "KAV200-L5 8", "KAV200-L7 6", "KAV200-T9"}},
      {"probe-chip", {"26, 32 or 40 MHz", "KAV200-M4"}},
      {"gpio-cmds", {"<GPIO5,GPIO12,1>;<GPIO13,GPIO4,0>", "input pin", "output pin", "KAV110"}},
      {"yield", {"--since DATE", "first-pass yield", "postgresql://user@host:port/dbname", "PGPASSWORD"}},
      {"records", {"import DIR", "--replace", "DIR/rejected/"}},
      {"ports", {"serial ports"}},
      {"probe", {"--dtr", "one step", "--for SECONDS"}},
      {"users", {"DIR/config/users", "technician", "twice, without echo", "the last engineer"}},
  };
  // The general page is fetched once and must list each command of the table.
  const auto list = kav_cli({"--help"});
  EXPECT_EQ(list.exit_code, 0);
  for (const Case& c : cases) {
    // The space after the name keeps "kav-cli probe-chip" from counting as the entry for probe.
    EXPECT_NE(list.out.find(std::string("kav-cli ") + c.command + " "), std::string::npos) << c.command;
    // No required argument is given, so the page must come before the check for missing ones;
    // otherwise probe, for one, would exit with 2 for want of its PORT.
    const auto page = kav_cli({c.command, "--help"});
    EXPECT_EQ(page.exit_code, 0) << c.command;
    EXPECT_EQ(page.err, "") << c.command;
    // rfind with position 0 can match only at the start, so the usage line must be the first thing
    // printed.
    EXPECT_EQ(page.out.rfind(std::string("usage: kav-cli ") + c.command, 0), 0u) << page.out;
    std::vector<std::string> words = c.words;
    // The prefix test picks out probe and probe-chip. The words are a copy because the table is
    // const.
    if (std::string(c.command).rfind("probe", 0) == 0) words.insert(words.end(), port.begin(), port.end());
    for (const std::string& word : words)
      EXPECT_NE(page.out.find(word), std::string::npos) << c.command << ": " << word;
  }
  // among other options too, before any check of what is missing
  EXPECT_EQ(kav_cli({"probe", "--baud", "1", "-h"}).exit_code, 0);
}

}  // namespace
