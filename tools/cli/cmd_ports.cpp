/*
 * Prints the name of each serial port found, one per line.
 */
#include <iostream>

#include "commands.h"
#include "serial/native_port.h"

namespace cli {

int run_ports(const ParsedArgs&) {
  for (const std::string& name : serial::list_ports()) std::cout << name << '\n';
  return kOk;
}

}  // namespace cli
