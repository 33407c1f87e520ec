// kav-cli cfx send: records tested before the line had a broker reach it,
// as the station would have sent them; a broker that will not take them is
// one line and status 1.
#include <gtest/gtest.h>

#include <algorithm>

#include "cfx_broker_fixture.h"
#include "results/test_record.h"
#include "support/run_process.h"
#include "support/test_records.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Writes two test records to files, one passed and one failed, and runs the command-line program
// on them. ids_ and files_ are filled in the same order, which the comparison of arrivals relies
// on.
class CfxSend : public cfxtest::BrokerTest {
 protected:
  void SetUp() override {
    cfxtest::BrokerTest::SetUp();
    // A skip in the base SetUp only leaves that function, so without this check the records would
    // be written for a test that will not run.
    if (IsSkipped()) return;
    // ids of this case's own, so messages of other cases in the queue are told apart
    for (int n = 1; n <= 2; ++n) {
      ids_.push_back(results::new_record_id());
      testsupport::RecordSpec spec{ids_.back(), "KAV200-L7", n, n == 1 ? "PASS" : "FAIL", 1};
      if (n == 2) spec.failing_key = "RF TEST FIELDS:";
      files_.push_back(testsupport::write_record(tmp_, "record" + std::to_string(n), testsupport::make_record(spec)));
    }
  }
  // The arguments are `cfx send`, then extra, then the record files, so options come before files.
  // A test hands over the password through env, not on the command line.
  testsupport::ProcessResult send(const std::vector<std::string>& extra,
                                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> args{"cfx", "send"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), files_.begin(), files_.end());
    testsupport::RunLimits limits;
    limits.time = testsupport::within(60s);
    limits.environment = env;
    return testsupport::run_process(KAV_CLI_PATH, args, limits);
  }
  std::vector<std::string> ids_;
  std::vector<std::string> files_;
};

TEST_F(CfxSend, RecordsReachTheBrokerAsTheirUnitsTested) {
  const auto result = send({"--broker", cfxtest::broker().url(), "--address", "/exchange/amq.topic"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("sent 2 UnitsTested messages to " + cfxtest::broker().url()), std::string::npos)
      << result.out;
  std::vector<std::string> found;
  const auto deadline = std::chrono::steady_clock::now() + testsupport::within(20s);
  while (found.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    // The list is rebuilt from what wait_for returns in each round, so a message seen in two
    // rounds counts once.
    found.clear();
    for (const json& message : consumer_->wait_for(0, 200ms)) {
      const json& body = message.at("body").at("MessageBody");
      // The empty default keeps a message without a TransactionId from throwing; it matches none
      // of ids_ and is passed over.
      const std::string id = body.value("TransactionId", "");
      if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) continue;
      EXPECT_EQ(message.at("body").at("MessageName"), "CFX.Production.TestAndInspection.UnitsTested");
      EXPECT_EQ(message.at("subject"),
                message.at("body").at("Source").get<std::string>() + ".CFX.Production.TestAndInspection.UnitsTested");
      found.push_back(id);
    }
  }
  // Checks order as well as presence: record1 has to come before record2. If the deadline passes
  // with one missing, the shorter list fails here.
  EXPECT_EQ(found, ids_);
}

TEST_F(CfxSend, ABrokerThatRefusesIsOneLineAndStatusOne) {
  const std::string url = "amqp://guest@127.0.0.1:" + std::to_string(cfxtest::broker().port());
  const auto result = send({"--broker", url, "--timeout", "3"}, {{"KAV_CFX_PASSWORD", "pw-7d1e"}});
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  const std::string said = "kav-cli: cfx send: 2 of 2 messages not accepted by " + url + " within 3 s: ";
  // rfind from position 0 can match at the start only, so this is a starts-with test; the reason
  // after the last colon is left open.
  EXPECT_EQ(result.err.rfind(said, 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(result.err.find("pw-7d1e"), std::string::npos) << "the password is never shown: " << result.err;
}

}  // namespace
