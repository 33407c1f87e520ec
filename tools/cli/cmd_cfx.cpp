// kav-cli cfx: test records as the CFX messages the station sends for them,
// printed or sent to a broker.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cfx/amqp_sender.h"
#include "cfx/cfx_settings.h"
#include "cfx/envelope.h"
#include "cfx/messages.h"
#include "cfx/outbox.h"
#include "commands.h"
#include "common/errors.h"
#include "results/test_record.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// The records named after the action, all read before anything is done
// with them; false (with the one line said) when one cannot be read.
bool read_records(const ParsedArgs& args, const std::string& action, std::vector<results::TestRecord>& records) {
  for (std::size_t i = 1; i < args.positional.size(); ++i) {
    try {
      records.push_back(results::read_record_file(args.positional[i]));
    } catch (const std::exception& error) {
      fail("cfx " + action + ": " + error.what());
      return false;
    }
  }
  return true;
}

// A record's UnitsTested in its envelope, as the record's station would
// have sent it: its host as the handle and as the tester.
nlohmann::ordered_json units_tested_envelope(const results::TestRecord& record) {
  const cfx::TestContext context{record.station.host, record.threshold_workbook.value_or(std::string())};
  return cfx::envelope(cfx::units_tested(record, context), "kav.station." + record.station.host,
                       results::new_record_id(), cfx::cfx_time(std::chrono::system_clock::now()));
}

void only_for_send(const ParsedArgs& args) {
  for (const char* option : {"--broker", "--address", "--timeout"})
    if (args.has(option)) throw UsageError(std::string(option) + " is for cfx send");
}

int show_records(const ParsedArgs& args) {
  only_for_send(args);
  std::vector<results::TestRecord> records;
  if (!read_records(args, "show", records)) return kFailure;
  for (const results::TestRecord& record : records) {
    std::cout << units_tested_envelope(record).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << '\n';
  }
  return kOk;
}

// A scratch outbox of the command's own, gone with it: the records stay
// the source, so nothing needs to outlive a failed send.
class ScratchOutbox {
 public:
  ScratchOutbox() {
    std::string pattern = (fs::temp_directory_path() / "kav-cli-cfx-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw common::FileError(pattern, 0, "cannot make a scratch folder");
    dir_ = pattern;
  }
  ~ScratchOutbox() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

int send_records(const ParsedArgs& args) {
  if (!args.has("--broker")) throw UsageError("--broker is required for cfx send");
  cfx::AmqpSender::Options options;
  try {
    options.broker = cfx::parse_broker_url(args.text("--broker"));
  } catch (const std::invalid_argument& error) {
    throw UsageError("--broker: " + std::string(error.what()));
  }
  options.address = args.has("--address") ? args.text("--address") : "/exchange/amq.topic";
  if (const char* password = std::getenv(cfx::kPasswordVariable); password && !options.broker.user.empty())
    options.password = password;
  const std::chrono::seconds timeout(args.whole("--timeout").value_or(30));

  std::vector<results::TestRecord> records;
  if (!read_records(args, "send", records)) return kFailure;
  ScratchOutbox scratch;
  cfx::Outbox outbox(scratch.dir() / "outbox", ~std::uintmax_t{0});
  for (const results::TestRecord& record : records) {
    const nlohmann::ordered_json envelope = units_tested_envelope(record);
    outbox.put(cfx::MessageKind::test, cfx::subject_of(envelope), envelope.dump());
  }
  std::string why = "no answer";
  cfx::AmqpSender sender(options, outbox, [&why](bool up, const std::string& reason) {
    if (!up) why = reason;
  });
  const bool sent = sender.wait_idle(timeout);
  sender.stop();
  if (!sent) {
    return fail("cfx send: " + std::to_string(outbox.size()) + " of " + std::to_string(records.size()) +
                " messages not accepted by " + options.broker.text + " within " + std::to_string(timeout.count()) +
                " s: " + why);
  }
  std::cout << "sent " << records.size() << " UnitsTested messages to " << options.broker.text << " " << options.address
            << '\n';
  return kOk;
}

// One action of kav-cli cfx, named by its first argument.
struct Action {
  std::string_view name;
  int (*run)(const ParsedArgs& args);
};

const Action kActions[] = {{"show", show_records}, {"send", send_records}};

}  // namespace

int run_cfx(const ParsedArgs& args) {
  const std::string& name = args.positional[0];
  for (const Action& action : kActions) {
    if (action.name == name) return action.run(args);
  }
  throw UsageError("unknown action '" + name + "'; the actions are show and send");
}

}  // namespace cli
