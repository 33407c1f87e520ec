// Loads a test-flow file as the station's start-up does and shows what the
// slots would read of it.
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "common/console_print.h"
#include "engine/testflow.h"

namespace cli {

int run_testflow(const ParsedArgs& args) {
  const std::string out = args.text("--out");
  // the station's console lines go to standard error: standard output is
  // the dictionary alone
  common::set_print_sink([](std::string_view line) { std::cerr << line << '\n'; });
  engine::TestFlowTree tree;
  engine::TestFlowDict dict;
  try {
    engine::init_testflow(tree, dict, args.positional[0], out + ".default", out);
  } catch (const std::exception& error) {
    common::set_print_sink(nullptr);
    return fail(error.what());
  }
  common::set_print_sink(nullptr);
  const nlohmann::ordered_json json = engine::testflow_json(dict);
  std::cout << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  return kOk;
}

}  // namespace cli
