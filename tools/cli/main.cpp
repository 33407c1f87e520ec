// kav-cli: the line engineers' offline toolbox, on the station's own code.
#include <QCoreApplication>

#include <iostream>
#include <iterator>

#include "commands.h"
#include "common/numbers.h"
#include "common/version.h"
#include "help.h"

namespace cli {

namespace {

using K = ValueKind;

// Faster than any module's UART; the limit only keeps a typo from reaching
// the port as a rate.
constexpr double kMaxBaud = 16'000'000;
// The fields are name, kind, required, min and max: --baud may be left out, and a given rate must
// be a whole number from 1 to 16000000, so 0 is refused while the command line is parsed.
const OptionSpec kBaud{"--baud", K::whole, false, 1, kMaxBaud};
// Marked required. Commands that can do without a family, probe-chip and yield, spell out their
// own --family entry instead of using this one, so a change here does not reach them.
const OptionSpec kFamily{"--family", K::family, true};
// Required wherever it is used, in efuse and probe-chip. Its presence in a Syntax also makes the
// command's help page print the part table.
const OptionSpec kPart{"--part", K::part, true};
// Optional and shared by xlsx and thresholds, which fall back to different sheets: the first one
// for xlsx, ATE for thresholds. The default therefore belongs to each command and cannot be put
// here.
const OptionSpec kSheet{"--sheet", K::text};
// Required by yield, audit and records; it also brings the database note onto their help pages.
const OptionSpec kDb{"--db", K::text, true};

// Each entry holds name, usage, description, details, Syntax and function, in the order in which
// the command list prints them. The usage and details texts are only printed; the Syntax is what
// parse_args checks, so a changed option or range must be edited in both. One Syntax covers all
// forms of a command: cfx cannot mark --broker required because show works without it, and users
// repeats its single positional so that both "list" and "add NAME" fit. Descriptions carry no full
// stop, since the help page adds one.
const Command kCommands[] = {
    {"settings",
     "FILE",
     "print a settings file as the station reads it, as JSON",
     "The sections a slot would get, even when the file stops part way; the fault\n"
     "goes to standard error and the status is 1.\n",
     {{}, {"FILE"}},
     run_settings},
    {"part", "PARTNUMBER", "print the chip family of a part number", "", {{}, {"PARTNUMBER"}}, run_part},
    {"crc",
     "HEXBYTES",
     "print the CRC-8 of the bytes",
     "HEXBYTES: the bytes as hexadecimal digits, two a byte, 0x optional: 021CB801000000.\n",
     {{}, {"HEXBYTES"}},
     run_crc},
    {"image-info", "FILE", "show a RAM test image: family, entry point, segments", "", {{}, {"FILE"}}, run_image_info},
    {"xlsx",
     "FILE [--sheet NAME]",
     "print a workbook's sheet names, then each used row of a sheet with its used cells, as JSON lines",
     "--sheet NAME: the sheet to print (the first one without it); a name the\n"
     "  workbook lacks is a usage error.\n",
     {{kSheet}, {"FILE"}},
     run_xlsx},
    {"thresholds",
     "FILE [--sheet NAME]",
     "print the threshold dictionary of a sheet (ATE), as JSON",
     "Item name to [lower limits, upper limits], as rf-judge and the slots read them.\n"
     "--sheet NAME: the sheet (ATE without it); a name the workbook lacks is a usage error.\n",
     {{kSheet}, {"FILE"}},
     run_thresholds},
    {"workbook",
     "--from-csv CSV OUT.xlsx",
     "write a threshold workbook from a CSV sheet",
     "CSV: one row a line, fields separated by commas (double quotes around a field\n"
     "  that holds commas): a label such as UPPER_vdd33 or LOWER_vdd33 in the first\n"
     "  column, its limits after it, for example UPPER_TXIQ,20,5. A file with ';'\n"
     "  between fields (Excel on a PC set up for German) is read too, its decimal\n"
     "  commas as points: UPPER_vdd33;3,6;3,5. A decimal comma in a file with ','\n"
     "  between fields, or a number with a thousands separator, is refused. The\n"
     "  workbook gets one sheet, ATE: labels as text, limits that are numbers as\n"
     "  numeric cells, any other limit (0x30) as text, empty fields as empty cells.\n"
     "  Prints what it wrote: rows, items, numbers and texts.\n",
     {{{"--from-csv", K::text, true}}, {"OUT.xlsx"}},
     run_workbook},
    {"rf-judge",
     "--family FAMILY --workbook FILE [--no-analog] [--no-tx] [--no-rx] RFLOG",
     "judge a captured RF log against a workbook as one RF pass with no retry left",
     "Prints the report's RF lines, then \"verdict: PASS\", \"verdict: FAIL\" or\n"
     "\"verdict: ERROR <why>\". --workbook: the threshold workbook (sheet ATE).\n"
     "--no-analog, --no-tx, --no-rx: leave out the analog and gain, TX or RX tests.\n"
     "Exit status: 0 PASS; 1 FAIL (figures the analog test cannot read fail it), or a\n"
     "  workbook or log that cannot be read or no directory for the scratch log (one\n"
     "  line on standard error); 2 a usage error (one line on standard error); 3 ERROR:\n"
     "  the gain, TX or RX test cannot judge the log against the workbook.\n",
     {{kFamily, {"--workbook", K::text, true}, {"--no-analog", K::flag}, {"--no-tx", K::flag}, {"--no-rx", K::flag}},
      {"RFLOG"}},
     run_rf_judge},
    {"efuse",
     "--family FAMILY --part PART --words W1,W2,... [--syscon HEX]",
     "decode eFuse words as read from the ROM and run the chip's eFuse check",
     "Prints the composite value, its fields and \"efuse check: PASS\" or \"FAIL\" (status 1).\n",
     {{kFamily, kPart, {"--words", K::hex_words, true}, {"--syscon", K::hex_word}}, {}},
     run_efuse},
    {"probe-chip",
     "PORT --part PART [--family FAMILY] [--baud N]",
     "connect to a module's ROM as a slot does, identify it and run a slot's checks",
     "Resets the module into its ROM boot-loader and checks what a slot checks\n"
     "before it loads the test image: a module of PART's family, a crystal of\n"
     "26, 32 or 40 MHz, a flash (device id not 0), the eFuse check for PART. Prints\n"
     "each figure once; the first failed check ends it with status 1 and is named on\n"
     "standard error (a module of another family is named as such).\n"
     "--family FAMILY: checked against PART (the part table names it without it).\n"
     "--baud N: the rate of PORT after the first connection (115200 without it).\n",
     {{{"--family", K::family}, kPart, kBaud}, {"PORT"}},
     run_probe_chip},
    {"gpio-cmds",
     "--family FAMILY --pairs TEXT",
     "print the GPIO test's commands and targets for a GPIO_TEST_VAL pair list",
     "A family without a GPIO tester (KAV110) or a list its tester refuses gives status 1.\n",
     {{kFamily, {"--pairs", K::text, true}}, {}},
     run_gpio_cmds},
    {"testflow",
     "FILE --out OUT",
     "load a test-flow file as the station's start-up does and print the test-flow dictionary, as JSON",
     "Writes to OUT what the station would write back to FILE after its start-up (the\n"
     "built-in tree when FILE is missing or broken, with the station's message on\n"
     "standard error). The dictionary lists every entry in the order it was first made:\n"
     "check states as numbers (0 off, 1 partly on, 2 on), values as texts.\n",
     {{{"--out", K::text, true}}, {"FILE"}},
     run_testflow},
    {"run-slot",
     "--workdir DIR --slot N [--modules K]",
     "run one slot of the station without its window and print its console lines",
     "DIR: a station working directory (config/dutConfig, config/.sys_config/\n"
     "  .sys_settings.conf, config/testFlow, the workbooks and images they name); its\n"
     "  configuration and test flow are read as the station's start-up reads them,\n"
     "  and logs/, record/ and the results database (results_db of common_conf,\n"
     "  results/results.db without it) are written there, as the station writes them.\n"
     "  --slot N: the slot, 1 to 4. Each console line is printed with its [MM:SS]\n"
     "  prefix; the station's diagnostics go to standard error.\n"
     "Without auto start the slot tests one module; with it, it tests until K modules\n"
     "  were tested (a synchronisation that finds no module does not count), then\n"
     "  stops as STOP does. SIGINT (Ctrl-C) or SIGTERM stops it once the module in\n"
     "  test has its verdict. Exit status: 0 when every tested module passed, 1\n"
     "  otherwise.\n",
     {{{"--workdir", K::text, true}, {"--slot", K::whole, true, 1, 4}, {"--modules", K::whole, false, 1, 1e9}}, {}},
     run_run_slot},
    {"yield",
     "--db URL [--since DATE] [--family FAMILY] [--csv] [--create]",
     "print the yield of the tested modules in a results database",
     "Per family (slot \"all\") and per slot: modules tested (PASS, FAIL or ERROR),\n"
     "  passed, the first-pass yield (passed without the RF retry, over tested) and\n"
     "  passed after the RF retry; then the failing steps, most frequent first; then by\n"
     "  module (its serial number, else its MAC) the first-pass yield (its first test\n"
     "  passed) beside the final yield (its last test passed) and the modules retested;\n"
     "  then the tests refused by the retest limit or the MES check, which count for\n"
     "  no module.\n"
     "--since DATE: tests started from then on: YYYY-MM-DD (local midnight) or an\n"
     "  ISO 8601 time such as 2026-12-16T10:15:00+01:00. --csv: the four tables as CSV,\n"
     "  an empty line between them, the yield as a fraction.\n"
     "A SQLite database that does not exist is refused (a mistyped path); --create\n"
     "  makes an empty one instead.\n",
     {{kDb, {"--since", K::text}, {"--family", K::family}, {"--csv", K::flag}, {"--create", K::flag}}, {}},
     run_yield},
    {"audit",
     "--db URL [--since DATE] [--csv]",
     "print the audit trail of a results database: who changed what a station tests",
     "One row an event, oldest first: time, station (fac_sid, host), user (\"-\" with\n"
     "  access control off), action, object (a file or a user name), the SHA-256 of\n"
     "  the file before and after (\"-\" for none) and the changed settings as\n"
     "  \"section.key: old -> new\".\n"
     "--since DATE: events from then on: YYYY-MM-DD (local midnight) or an ISO 8601\n"
     "  time such as 2026-12-16T10:15:00+01:00. --csv: the rows as CSV (RFC 4180).\n"
     "A SQLite database that does not exist is refused.\n",
     {{kDb, {"--since", K::text}, {"--csv", K::flag}}, {}},
     run_audit},
    {"records",
     "import DIR --db URL [--replace]",
     "store every JSON test record of a directory in a results database",
     "A record already stored with the same content is left as it is. A record whose\n"
     "  id is stored with other content is refused, unless --replace stores it over\n"
     "  the stored one. A file that is no record is moved to DIR/rejected/ with a\n"
     "  NAME.why beside it. Prints each refused file with the reason, then how many\n"
     "  records were stored, already stored and refused; any refused file makes the\n"
     "  status 1.\n",
     {{kDb, {"--replace", K::flag}}, {"import", "DIR"}},
     run_records},
    {"cfx",
     "show RECORD.json... | send --broker URL [--address ADDRESS] [--timeout SECONDS] RECORD.json...",
     "print or send the CFX UnitsTested messages test records give",
     "show: each record's message in its envelope as its station sends it\n"
     "  (docs/cfx.md): Source kav.station.<the record's host>, a fresh UniqueID,\n"
     "  TimeStamp now, the host as the Tester.\n"
     "send: the same messages to a broker, for a line that joins after the modules\n"
     "  were tested. --broker amqp://[user@]host:port or amqps://...; the password\n"
     "  comes from KAV_CFX_PASSWORD. --address: the AMQP target (/exchange/amq.topic\n"
     "  without it). --timeout: how long to wait for the broker to accept them all\n"
     "  (30 without it). Status 0 when every message was accepted.\n"
     "A record that cannot be read gives status 1 with one line on standard error,\n"
     "  before anything is sent.\n",
     {{{"--broker", K::text}, {"--address", K::text}, {"--timeout", K::whole, false, 1, 3600}},
      {"show|send", "RECORD.json"},
      true},
     run_cfx},
    {"users",
     "add NAME --role ROLE | remove NAME | passwd NAME | list [--dir DIR]",
     "add, remove or list the users of a station, or change a password",
     "The users file is DIR/config/users (DIR: the current directory without --dir):\n"
     "  one user a line, name, role and Argon2id password hash, mode 0600.\n"
     "NAME: letters, digits and ._- , 1 to 32. --role ROLE: operator (START/STOP,\n"
     "  serial numbers), technician (also the Dut Config tab's APPLY) or engineer\n"
     "  (also the Test Flow tab's APPLY, the threshold workbook and the users).\n"
     "add and passwd read the password from standard input: twice, without echo,\n"
     "  from a terminal; one line from a pipe or file. The first user must be an\n"
     "  engineer; the last engineer cannot be removed. list prints name and role.\n"
     "A users file that cannot be read, a refused change or a missing user gives\n"
     "  status 1 with one line on standard error; an unknown role or a malformed\n"
     "  name is a usage error (status 2).\n",
     {{{"--role", K::text}, {"--dir", K::text}}, {"add|remove|passwd|list"}, true},
     run_users},
    {"ports", "", "list the serial ports of this computer", "", {{}, {}}, run_ports},
    {"probe",
     "PORT [--baud N] [--send TEXT] [--crlf] [--dtr on|off] [--rts on|off] [--for SECONDS]",
     "open a port, set its lines, send a text and print what comes back",
     "--baud N: the rate (115200 without it). --send TEXT: sent once the lines are\n"
     "set; --crlf adds CR LF. --dtr, --rts: set the line on or off; both given are\n"
     "set in one step, as a reset does. --for SECONDS: how long to listen, 0 to 3600\n"
     "(1 without it). What comes back is printed as it is, other bytes as \\xNN.\n",
     {{kBaud,
       {"--send", K::text},
       {"--crlf", K::flag},
       {"--dtr", K::on_off},
       {"--rts", K::on_off},
       {"--for", K::decimal, false, 0, 3600}},
      {"PORT"}},
     run_probe},
};

// Runs one command and turns every outcome into an exit status: the command's own return value,
// kUsage for a UsageError, kFailure for other standard exceptions. The handlers must stay in this
// order, because UsageError and std::bad_alloc both derive from std::exception and a general
// handler placed first would take them. A wrong option would then end as a failure instead of a
// usage error.
int run(const Command& command, const Args& args) {
  try {
    // Parsing is inside the try block, so a bad command line is reported in the same way as a
    // UsageError that the command itself throws later, for instance for a part number the part
    // table lacks.
    const ParsedArgs parsed = parse_args(args, command.syntax);
    // This test must come before the command runs: with --help nothing else was checked, so
    // required options and positional arguments may be absent from the parsed result.
    if (parsed.help) {
      // Help that was asked for is a success and goes to standard output, where it can be piped
      // into a pager.
      print_command_help(command, std::cout);
      return kOk;
    }
    // The command's result is passed on unchanged, which lets a command have statuses of its own,
    // such as rf-judge with 3 for a log it cannot judge.
    return command.run(parsed);
  } catch (const UsageError& error) {
    // The command's name is printed twice: first to say who complains, then inside a line that can
    // be typed as it is. For part this gives "kav-cli: part: REASON (kav-cli part --help shows the
    // usage)".
    std::cerr << "kav-cli: " << command.name << ": " << error.what() << " (kav-cli " << command.name
              << " --help shows the usage)" << std::endl;
    return kUsage;
    // whatever a command did not foresee still ends in one line, never in
    // an abort
  } catch (const std::bad_alloc&) {
    // Uses a fixed text because the what() of std::bad_alloc is left to the library and often
    // gives just the type's name.
    return fail(std::string(command.name) + ": out of memory");
  } catch (const std::exception& error) {
    // The command's name is put in front because the exception text alone may not tell which
    // command failed; fail() adds the program name before it.
    return fail(std::string(command.name) + ": " + error.what());
  }
}

}  // namespace

// Prints one line on standard error and returns kFailure, so a caller can report and leave in one
// statement, as run() does with "return fail(...)". The line end is added here, so the message
// should not bring its own. It stands outside the unnamed namespace and can therefore be linked
// from other source files, unlike run().
int fail(const std::string& message) {
  std::cerr << "kav-cli: " << message << std::endl;
  return kFailure;
}

}  // namespace cli

// Handles the words that are no command (help and version), then looks up the first argument in
// kCommands and hands the remaining ones to run(). What it returns is the exit status of the
// process.
int main(int argc, char** argv) {
  using namespace cli;
  // Created before any command runs and kept until main returns, because Qt's event handling needs
  // an application object for as long as sockets are in use. It takes argc by reference and may
  // remove arguments meant for Qt itself, so the arguments are read only after this line.
  QCoreApplication app(argc, argv);  // network ports use Qt's socket layer
  // Has to follow the QCoreApplication constructor, which on Unix adopts the locale of the
  // environment and would override a number format set earlier. Under a German locale, strtod
  // stops at the point of "3.6" and gives 3.
  common::use_c_numbers();
  // From here on argv[1] exists, which the lookup and the argument range below rely on.
  if (argc < 2) {
    // A call without a command is a usage error, so the list goes to standard error and a script
    // reading standard output gets nothing. The same list goes to standard output when it is asked
    // for.
    print_command_list(std::begin(kCommands), std::end(kCommands), std::cerr);
    return kUsage;
  }
  const std::string name = argv[1];
  // Only the first argument is tested here: "kav-cli --help" gives the list, while "kav-cli crc
  // --help" goes on to run() and gives the page of crc. These words are taken before the table is
  // searched, so a command named "help" could not be reached.
  if (name == "-h" || name == "--help" || name == "help") {
    print_command_list(std::begin(kCommands), std::end(kCommands), std::cout);
    return kOk;
  }
  if (name == "-v" || name == "--version") {
    std::cout << "kav-cli " << common::kProjectVersion << "\n";
    return kOk;
  }
  // A linear search in table order; names must be unique, since the first match returns and a
  // second entry of the same name would never run.
  for (const Command& command : kCommands) {
    // Drops the program and command names. For "kav-cli crc 021C" argc is 3 and the list holds
    // just "021C"; with argc 2 both pointers are equal and the list is empty, which is left to
    // parse_args to judge.
    if (command.name == name) return run(command, Args(argv + 2, argv + argc));
  }
  // Reached when no name matched exactly; letter case counts, so "CRC" ends here. The word is
  // quoted back to make a typing error or an empty argument visible.
  std::cerr << "kav-cli: unknown command '" << name << "' (kav-cli --help lists the commands)\n";
  return kUsage;
}
