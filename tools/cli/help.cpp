/*
 * Writes the tool's help to a stream the caller picks: either the list of commands or the page of
 * one command. Fixed notes are string constants, while the family, eFuse word and part lists are
 * built from the chip tables as they are printed, so they follow those tables. A command's page
 * picks its notes by the option and positional names in that command's Syntax, so the table that
 * drives parsing also decides which notes appear. No state is kept between calls.
 */
#include "help.h"

#include <algorithm>

#include "chip/args_define.h"
#include "chip/efuse_layout.h"

namespace cli {

namespace {

constexpr std::string_view kPortNote =
    "PORT: a serial device of this computer, such as /dev/ttyUSB0 on Linux or COM4 on\n"
    "  Windows (kav-cli ports lists them), or a network serial port\n"
    "  rfc2217://HOST:PORT (ser2net, kav-modsim), for example rfc2217://127.0.0.1:7100.\n";

constexpr std::string_view kResetNote =
    "Reset lines: a module's reset circuit hangs on PORT1's DTR and RTS lines (its\n"
    "  download port); the station and probe-chip reset it into the ROM boot-loader\n"
    "  with them.\n";

// Without the double quotes of the example, a shell would take its <, > and ; as operators.
constexpr std::string_view kPairsNote =
    "--pairs: the GPIO_TEST_VAL pair list: groups <GPIOa,GPIOb,v> joined by ';',\n"
    "  for example \"<GPIO5,GPIO12,1>;<GPIO13,GPIO4,0>\". a is the input pin, b the\n"
    "  output pin (decimal pin numbers), v the level b is driven to in step 1: 1 high,\n"
    "  anything else low; step 2 drives the opposite levels. A pin named twice takes\n"
    "  its later group.\n";

constexpr std::string_view kDbNote =
    "URL: the results database: sqlite:PATH (a file, made when missing) or\n"
    "  postgresql://user@host:port/dbname; the password comes from PGPASSWORD or\n"
    "  ~/.pgpass, a URL with one is refused.\n";

constexpr std::string_view kExitNote =
    "Exit status: 0 success, 1 a failed answer or unreadable input (one line on\n"
    "  standard error), 2 a usage error (one line on standard error).\n";

// The name is compared exactly, dashes included. An option renamed in a command's Syntax but not
// in print_command_help loses its note without any error.
bool has_option(const Command& command, std::string_view name) {
  const auto& options = command.syntax.options;
  return std::any_of(options.begin(), options.end(), [&](const OptionSpec& option) { return option.name == name; });
}

// Compares whole display names: "PORT" is found for probe and probe-chip, while "send" is not
// found in "show|send".
bool has_positional(const Command& command, std::string_view name) {
  const auto& names = command.syntax.positionals;
  return std::find(names.begin(), names.end(), name) != names.end();
}

void family_note(std::ostream& out) {
  out << "FAMILY: one of";
  for (std::string_view family : chip::CHIP_FAMILIES) out << ' ' << family;
  out << ".\n";
}

void words_note(std::ostream& out) {
  out << "--words: the family's eFuse words as the ROM gives them, in reading order (the\n"
         "  word at the lowest address first), each in hexadecimal with 0x optional,\n"
         "  separated by commas, for example 0,0,0,48400000,0,0. Words per family:";
  for (std::string_view family : chip::CHIP_FAMILIES) {
    // The first family opens a new indented line and later ones follow after a comma, so the list
    // stays one line however many families there are.
    out << (family == chip::CHIP_FAMILIES.front() ? "\n  " : ", ") << family << ' ' << chip::efuse_layout(family).words;
  }
  out << ".\n--syscon: KAV200 only, the word of its system register that marks revision 3.\n";
}

void part_table(std::ostream& out) {
  out << "Part numbers (any letter case) by family:\n";
  for (std::string_view family : chip::CHIP_FAMILIES) {
    out << "  " << family << ':';
    for (const chip::PartDef& def : chip::CHIP_TYPE_DEFS) {
      // The whole part table is scanned once per family, so parts keep their table order and a
      // family without parts still gets its line.
      if (def.family == family) out << ' ' << def.part;
    }
    out << '\n';
  }
}

}  // namespace

void print_command_list(const Command* begin, const Command* end, std::ostream& out) {
  out << "usage: kav-cli COMMAND ARGS...   (kav-cli COMMAND --help: the command's page)\n"
         "       kav-cli --help | --version\n";
  for (const Command* command = begin; command != end; ++command) {
    out << "  kav-cli " << command->name << ' ' << command->usage << "\n      " << command->about << '\n';
  }
  out << kPortNote << kExitNote;
}

void print_command_help(const Command& command, std::ostream& out) {
  out << "usage: kav-cli " << command.name << ' ' << command.usage << "\n\n" << command.about << ".\n";
  // The details bring their own line ends; when they are empty, the blank line written next still
  // parts the description from the notes.
  if (!command.details.empty()) out << '\n' << command.details;
  out << '\n';
  if (has_positional(command, "PORT")) out << kPortNote << kResetNote;
  if (has_option(command, "--family")) family_note(out);
  if (has_option(command, "--words")) words_note(out);
  if (has_option(command, "--pairs")) out << kPairsNote;
  if (has_option(command, "--db")) out << kDbNote;
  if (has_option(command, "--part") || has_positional(command, "PARTNUMBER")) part_table(out);
  // rf-judge's own statuses are in its details
  if (!has_option(command, "--workbook")) out << kExitNote;
}

}  // namespace cli
