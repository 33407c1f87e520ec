// kav-cli: the line engineers' offline toolbox, on the station's own code.
#include <QCoreApplication>

#include <iostream>
#include "common/numbers.h"

#include "commands.h"

namespace cli {

namespace {

const Command kCommands[] = {
    {"settings", "FILE", "print a settings file as the station reads it, as JSON", 1, 1, run_settings},
    {"part", "PARTNUMBER", "print the chip family of a part number", 1, 1, run_part},
    {"crc", "HEXBYTES", "print the CRC-8 of the bytes", 1, 1, run_crc},
    {"image-info", "FILE", "show a RAM test image: family, entry point, segments", 1, 1, run_image_info},
    {"xlsx", "FILE [--sheet NAME]",
     "print a workbook's sheet names, then each used row of a sheet with its used cells, as JSON lines", 1, 3,
     run_xlsx},
    {"thresholds", "FILE [--sheet NAME]", "print the threshold dictionary of a sheet (ATE), as JSON", 1, 3,
     run_thresholds},
    {"rf-judge", "--family FAMILY --workbook FILE [--no-analog] [--no-tx] [--no-rx] RFLOG",
     "judge a captured RF log against a workbook as one RF pass with no retry left", 5, 8, run_rf_judge},
    {"efuse", "--family FAMILY --part PART --words W1,W2,... [--syscon HEX]",
     "decode eFuse words as read from the ROM and run the chip's eFuse check", 6, 8, run_efuse},
    {"probe-chip", "PORT --family FAMILY --part PART [--baud N]",
     "connect to a module's ROM as a slot does, read its identity and run the eFuse check", 5, 7, run_probe_chip},
    {"gpio-cmds", "--family FAMILY --pairs TEXT",
     "print the GPIO test's commands and targets for a GPIO_TEST_VAL pair list", 4, 4, run_gpio_cmds},
    {"ports", "", "list the serial ports of this computer", 0, 0, run_ports},
    {"probe", "PORT [--baud N] [--send TEXT] [--crlf] [--dtr on|off] [--rts on|off] [--for SECONDS]",
     "open a port, set its lines, send a text and print what comes back", 1, 12, run_probe},
};

int usage(std::ostream& out) {
  out << "usage: kav-cli COMMAND ARGS...\n";
  for (const Command& command : kCommands) {
    out << "  kav-cli " << command.name << ' ' << command.usage << "\n      " << command.about << '\n';
  }
  return kUsage;
}

}  // namespace

int fail(const std::string& message) {
  std::cerr << "kav-cli: " << message << std::endl;
  return kFailure;
}

}  // namespace cli

int main(int argc, char** argv) {
  using namespace cli;
  QCoreApplication app(argc, argv);  // network ports use Qt's socket layer
  common::use_c_numbers();
  if (argc < 2) return usage(std::cerr);
  const std::string name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    usage(std::cout);
    return kOk;
  }
  for (const Command& command : kCommands) {
    if (command.name != name) continue;
    const Args args(argv + 2, argv + argc);
    if (args.size() < command.min_args || args.size() > command.max_args) {
      std::cerr << "usage: kav-cli " << command.name << ' ' << command.usage << '\n';
      return kUsage;
    }
    // whatever a command did not foresee still ends in one line, never in
    // an abort
    try {
      return command.run(args);
    } catch (const std::bad_alloc&) {
      return fail(std::string(command.name) + ": out of memory");
    } catch (const std::exception& error) {
      return fail(std::string(command.name) + ": " + error.what());
    }
  }
  std::cerr << "kav-cli: unknown command '" << name << "'\n";
  return usage(std::cerr);
}
