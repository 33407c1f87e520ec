#pragma once

#include <ostream>

#include "commands.h"

namespace cli {

// The list of every command, with the notes that hold for all of them.
void print_command_list(const Command* begin, const Command* end, std::ostream& out);

// One command's page: usage, what it does, and the notes on the arguments
// it takes (ports, families, part numbers, eFuse words, pair lists).
void print_command_help(const Command& command, std::ostream& out);

}  // namespace cli
