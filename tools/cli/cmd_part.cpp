#include <iostream>

#include "chip/args_define.h"
#include "commands.h"

namespace cli {

int run_part(const Args& args) {
  const auto family = chip::chip_family_of(args[0]);
  if (!family) return fail("part number not in the part table: " + args[0]);
  std::cout << *family << '\n';
  return kOk;
}

}  // namespace cli
