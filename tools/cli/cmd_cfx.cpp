// kav-cli cfx: a test record as the CFX messages the station sends for it.
#include <chrono>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "cfx/envelope.h"
#include "cfx/messages.h"
#include "commands.h"
#include "results/test_record.h"

namespace cli {

namespace {

// The record's UnitsTested in its envelope, as the record's station would
// have sent it: its host as the handle and as the tester.
int show_record(const ParsedArgs& args) {
  const std::string& path = args.positional[1];
  results::TestRecord record;
  try {
    record = results::read_record_file(path);
  } catch (const std::exception& error) {
    return fail(std::string("cfx show: ") + error.what());
  }
  const cfx::TestContext context{record.station.host, record.threshold_workbook.value_or(std::string())};
  const nlohmann::ordered_json json =
      cfx::envelope(cfx::units_tested(record, context), "kav.station." + record.station.host, results::new_record_id(),
                    cfx::cfx_time(std::chrono::system_clock::now()));
  std::cout << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  return kOk;
}

// One action of kav-cli cfx, named by its first argument.
struct Action {
  std::string_view name;
  int (*run)(const ParsedArgs& args);
};

const Action kActions[] = {{"show", show_record}};

}  // namespace

int run_cfx(const ParsedArgs& args) {
  const std::string& name = args.positional[0];
  for (const Action& action : kActions) {
    if (action.name == name) return action.run(args);
  }
  throw UsageError("unknown action '" + name + "'; the one action is show");
}

}  // namespace cli
