/*
 * Prints the chip family of the part given as argument.
 */
#include <iostream>

#include "commands.h"

namespace cli {

int run_part(const ParsedArgs& args) {
  std::cout << family_of_part(args.positional[0]) << '\n';
  return kOk;
}

}  // namespace cli
