// The MES check-in against a real RabbitMQ and a small MES of the test's
// own: the request as the SDK has it, a pass, a hold with the MES's code, no
// answer in time, a late answer, and a broker that is not there.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "cfx/mes_client.h"
#include "cfx_broker_fixture.h"
#include "mes_responder.h"
#include "support/print_capture.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Rule = cfxtest::MesResponder::Rule;

class MesCheck : public cfxtest::BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    if (IsSkipped()) return;
    mes_address_ = "/queue/mes." + handle_;
    mes_ = std::make_unique<cfxtest::MesResponder>(cfxtest::broker().url(), mes_address_);
    ASSERT_TRUE(mes_->wait_ready(testsupport::within(10s)));
  }
  void TearDown() override {
    mes_.reset();
    BrokerTest::TearDown();
  }

  cfx::MesClient::Options client_options(std::chrono::milliseconds timeout = 10s) const {
    cfx::MesClient::Options options;
    options.broker = cfx::parse_broker_url(cfxtest::broker().url());
    options.address = mes_address_;
    options.handle = handle_;
    options.timeout = testsupport::within(timeout);
    return options;
  }

  std::string mes_address_;
  std::unique_ptr<cfxtest::MesResponder> mes_;
};

const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

TEST_F(MesCheck, APassedModuleGoesOnAndTheRequestIsTheSdks) {
  cfx::MesClient client(client_options());
  const cfx::MesAnswer answer = client.validate("SN-0042", 2);
  EXPECT_EQ(answer.result, cfx::MesAnswer::Result::passed) << answer.message;
  EXPECT_EQ(answer.message, "OK");

  const auto requests = mes_->wait_for(1, 1s);
  ASSERT_EQ(requests.size(), 1u);
  const cfxtest::MesResponder::Request& request = requests[0];
  EXPECT_EQ(request.reply_to, "/queue/" + handle_ + ".replies");
  EXPECT_EQ(request.reply_to, client.reply_address());
  EXPECT_FALSE(request.durable);  // nobody keeps a check-in for later
  EXPECT_EQ(request.subject, handle_ + ".CFX.InformationSystem.UnitValidation.ValidateUnitsRequest");
  const json& envelope = request.envelope;
  EXPECT_EQ(envelope.at("MessageName"), "CFX.InformationSystem.UnitValidation.ValidateUnitsRequest");
  EXPECT_EQ(envelope.at("Source"), handle_);
  EXPECT_TRUE(envelope.at("Target").is_null());
  const std::string request_id = envelope.at("RequestID");
  EXPECT_TRUE(std::regex_match(request_id, kUuid)) << request_id;
  EXPECT_NE(request_id, envelope.at("UniqueID"));
  const json expected_body = json::parse(R"({
    "$type": "CFX.InformationSystem.UnitValidation.ValidateUnitsRequest, CFX",
    "Validations": ["UnitRouteValidation"],
    "PrimaryIdentifier": "SN-0042",
    "HermesIdentifier": null,
    "Units": [{"UnitIdentifier": "SN-0042", "PositionNumber": 2, "PositionName": null, "X": 0.0, "Y": 0.0,
               "Z": null, "Rotation": 0.0, "FlipX": false, "FlipY": false, "Status": "Pass"}],
    "Lane": null})");
  EXPECT_EQ(envelope.at("MessageBody"), expected_body);
}

TEST_F(MesCheck, AHeldModuleFailsWithTheMesCodeAndMessage) {
  mes_->rule("240AC4010001", {Rule::Kind::fail, 1207, "Unit on HOLD: NCR-77"});
  cfx::MesClient client(client_options());
  const cfx::MesAnswer held = client.validate("240AC4010001", 1);
  EXPECT_EQ(held.result, cfx::MesAnswer::Result::failed);
  EXPECT_EQ(held.failure_code, 1207);
  EXPECT_EQ(held.message, "Unit on HOLD: NCR-77");
  // the next module on the same connection is the MES's to judge again
  EXPECT_EQ(client.validate("240AC4010002", 1).result, cfx::MesAnswer::Result::passed);
}

// Two slots ask at once and the MES answers the later first: each answer
// reaches the check-in of its RequestID.
TEST_F(MesCheck, AnswersFindTheirRequestsWhateverTheirOrder) {
  mes_->rule("SN-A", {Rule::Kind::silent});
  mes_->rule("SN-B", {Rule::Kind::silent});
  cfx::MesClient client(client_options());
  cfx::MesAnswer a, b;
  std::thread slot1([&] { a = client.validate("SN-A", 1); });
  std::thread slot2([&] { b = client.validate("SN-B", 2); });
  auto requests = mes_->wait_for(2, testsupport::within(5s));
  if (requests.size() == 2) {
    if (requests[0].envelope.at("MessageBody").at("PrimaryIdentifier") == "SN-A") std::swap(requests[0], requests[1]);
    mes_->answer(requests[0], {Rule::Kind::pass, 0, "B may go"});
    mes_->answer(requests[1], {Rule::Kind::fail, 5, "A is held"});
  }
  slot1.join();
  slot2.join();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(a.result, cfx::MesAnswer::Result::failed);
  EXPECT_EQ(a.failure_code, 5);
  EXPECT_EQ(a.message, "A is held");
  EXPECT_EQ(b.result, cfx::MesAnswer::Result::passed);
  EXPECT_EQ(b.message, "B may go");
}

// The MES keeps silent: the wait ends at the timeout; its answer after that
// is dropped with a line, and the next check-in gets its own answer.
TEST_F(MesCheck, NoAnswerInTimeIsNoAnswerAndALateOneIsDropped) {
  mes_->rule("SN-SLOW", {Rule::Kind::silent});
  cfx::MesClient client(client_options(1s));
  testsupport::PrintCapture printed;
  const auto before = std::chrono::steady_clock::now();
  const cfx::MesAnswer silent = client.validate("SN-SLOW", 3);
  EXPECT_EQ(silent.result, cfx::MesAnswer::Result::no_answer);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_LT(std::chrono::steady_clock::now() - before, testsupport::within(5s));

  const auto requests = mes_->wait_for(1, 1s);
  ASSERT_EQ(requests.size(), 1u);
  mes_->answer(requests[0], {Rule::Kind::fail, 9, "late"});
  const std::string late_id = requests[0].envelope.at("RequestID");
  const auto deadline = std::chrono::steady_clock::now() + testsupport::within(5s);
  while (printed.text().find(late_id) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(printed.text().find("MES answer dropped: no check-in waits for RequestID " + late_id), std::string::npos)
      << printed.text();
  EXPECT_EQ(client.validate("SN-NEXT", 3).result, cfx::MesAnswer::Result::passed);
}

// Nothing listens where the broker should be: no hang, an answer of none
// that says why, at the timeout.
TEST_F(MesCheck, AnUnreachableBrokerIsNoAnswer) {
  cfx::MesClient::Options options = client_options(1s);
  options.broker = cfx::parse_broker_url("amqp://127.0.0.1:1");
  testsupport::PrintCapture printed;
  cfx::MesClient client(options);
  const auto before = std::chrono::steady_clock::now();
  const cfx::MesAnswer none = client.validate("SN-0001", 1);
  EXPECT_LT(std::chrono::steady_clock::now() - before, testsupport::within(5s));
  EXPECT_EQ(none.result, cfx::MesAnswer::Result::no_answer);
  EXPECT_NE(none.message.find("the broker is unreachable"), std::string::npos) << none.message;
  EXPECT_NE(printed.text().find("MES check-in: broker unreachable: "), std::string::npos) << printed.text();
}

}  // namespace
