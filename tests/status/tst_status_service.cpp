// The status service over loopback: byte-exact answers, the failure paths
// that end one connection only and the idle limit.
#include "status/tool_test_status_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "status/globalvar.h"
#include "status/json_text.h"
#include "support/status_client.h"

namespace {

using namespace std::chrono_literals;
using status::StoreValue;
using statustest::StatusClient;
namespace gv = status::globalvar;

using StatusService = statustest::ServiceTest;

// Answers are compared as whole strings, so key order and spacing count: the answer for all slots
// puts kav_mac before sn, the one for a single slot puts sn first. The dut value comes back as it
// was sent, so 2, "2", 2.9 and " 2 " all reach slot 2 but are echoed in four different forms.
TEST_F(StatusService, AnswersEveryCommandByteForByte) {
  start();
  struct Exchange {
    std::string request;
    std::string response;
  };
  // These must be asked before the store is filled below. A slot without a stored state reads
  // null, while its serial number and MAC read as empty text. Slot 7 does not exist, yet it is
  // answered with null in each field instead of being refused.
  const std::vector<Exchange> before_any_poll{
      {R"({"cmd": "status_req", "dut": "all"})",
       R"({"status": "null,null,null,null", "kav_mac": ",,,", "sn": ",,,", "cmd": "status_rsp", "dut": "all"})"},
      {R"({"cmd": "status_req", "dut": 7})",
       R"({"status": "null", "sn": "null", "kav_mac": "null", "cmd": "status_rsp", "dut": 7})"},
  };
  StatusClient client(port());
  ASSERT_TRUE(client.connected());
  for (const Exchange& e : before_any_poll) EXPECT_EQ(client.ask(e.request), e.response) << e.request;

  // The values go straight into the store the service answers from. Slot 2 then gets a state and a
  // MAC of its own, which shows that the second column of the joined answer belongs to it.
  for (const char* slot : {"1", "2", "3", "4"}) gv::set_value(std::string("dut") + slot, "IDLE");
  gv::set_value("dut2", "PASS");
  gv::set_value("kav_mac2", "0123456789AB");
  // The order matters, as later answers show what earlier requests stored. A001 goes to slot 2
  // with its start, B002 to slot 3, C003 to slot 4. The tarnix_sn list then writes d004 to slot 1
  // and e005 over B002, both in upper case; the third field "extra" and the entries "nonsense" and
  // "SNx" leave no trace. The last full answer is therefore D004,A001,E005,C003.
  const std::vector<Exchange> exchanges{
      {R"({"cmd": "status_req", "dut": "2"})",
       R"({"status": "PASS", "sn": "", "kav_mac": "0123456789AB", "cmd": "status_rsp", "dut": "2"})"},
      {R"({"cmd":"status_req","dut":2})",
       R"({"status": "PASS", "sn": "", "kav_mac": "0123456789AB", "cmd": "status_rsp", "dut": 2})"},
      {R"({"cmd": "status_req", "dut": 2.9})",
       R"({"status": "PASS", "sn": "", "kav_mac": "0123456789AB", "cmd": "status_rsp", "dut": 2.9})"},
      {R"({"cmd": "status_req", "dut": " 2 "})",
       R"({"status": "PASS", "sn": "", "kav_mac": "0123456789AB", "cmd": "status_rsp", "dut": " 2 "})"},
      {R"({"cmd": "start_ctl", "dut": 2, "sn": "A001"})", R"({"cmd": "start_ctl", "dut": 2})"},
      {R"({"cmd": "status_req", "dut": "all"})",
       R"({"status": "IDLE,PASS,IDLE,IDLE", "kav_mac": ",0123456789AB,,", "sn": ",A001,,", "cmd": "status_rsp", "dut": "all"})"},
      {R"({"cmd": "sn", "dut": "3", "sn_val": "B002"})", R"({"result": "success"})"},
      {R"({"cmd": "qr_code", "dut": 4, "sn_val": "C003"})", "{}"},
      {R"({"cmd": "tarnix_sn", "sn_val": "SN1:d004;sn3:e005:extra;nonsense;SNx:f006"})", R"({"result": "success"})"},
      {R"({"cmd": "status_req", "dut": "all"})",
       R"({"status": "IDLE,PASS,IDLE,IDLE", "kav_mac": ",0123456789AB,,", "sn": "D004,A001,E005,C003", "cmd": "status_rsp", "dut": "all"})"},
      {R"({"cmd": "start_ctl", "dut": "all"})", R"({"cmd": "start_ctl", "dut": "all"})"},
      {R"({"cmd": "no_such_command", "dut": 1})", "{}"},
      {R"({"cmd": 5})", "{}"},
  };
  for (const Exchange& e : exchanges) EXPECT_EQ(client.ask(e.request), e.response) << e.request;
  // Slot 2 was started by its own request and the others by the one for all, so the four flags
  // must read 1.
  for (const char* slot : {"1", "2", "3", "4"}) EXPECT_EQ(gv::get_value(std::string("ctl_dut") + slot), StoreValue(1));
}

TEST_F(StatusService, SerialNumbersOutsideAsciiComeBackAsEscapes) {
  start();
  StatusClient client(port());
  // raw UTF-8 in: U+00DC, U+00EF, U+20AC and U+1F600 (a surrogate pair out); "/" stays
  EXPECT_EQ(client.ask("{\"cmd\": \"sn\", \"dut\": 1, \"sn_val\": \"\xC3\x9Cn\xC3\xAF/\xE2\x82\xAC\xF0\x9F\x98\x80\"}"),
            R"({"result": "success"})");
  // The stored text comes back in pure ASCII. U+1F600 lies above U+FFFF: less 0x10000 it is
  // 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
  EXPECT_EQ(
      client.ask(R"({"cmd": "status_req", "dut": 1})"),
      R"({"status": "null", "sn": "\u00dcn\u00ef/\u20ac\ud83d\ude00", "kav_mac": "", "cmd": "status_rsp", "dut": 1})");
  // a serial number of another JSON type is kept as it is
  EXPECT_EQ(client.ask(R"({"cmd": "sn", "dut": 2, "sn_val": [1, 2.5, null, true, {"a": "\n"}]})"),
            R"({"result": "success"})");
  EXPECT_EQ(
      client.ask(R"({"cmd": "status_req", "dut": 2})"),
      R"({"status": "null", "sn": [1, 2.5, null, true, {"a": "\n"}], "kav_mac": "", "cmd": "status_rsp", "dut": 2})");
  // invalid UTF-8 bytes are dropped before the request is read
  EXPECT_EQ(client.ask("{\"cmd\": \"sn\", \"dut\": 3, \"sn_val\": \"A\xFF\xC3Z\"}"), R"({"result": "success"})");
  // 0xFF is never valid in UTF-8, and 0xC3 needs a continuation byte where Z follows. Both go and
  // the letters around them stay.
  EXPECT_EQ(gv::get_value("sn_dut3"), StoreValue("AZ"));
}

// Each bad request gets a connection of its own, since the service closes it. The watcher connects
// before the first one and is asked again after each, so a failure that spread to other
// connections would show at the request that caused it.
TEST_F(StatusService, EachRefusedRequestEndsOnlyItsConnection) {
  start();
  // The answer for all slots joins the serial numbers as text and fails on this number. Requests
  // for slot 1 never touch it, so the watcher is still answered.
  gv::set_value("sn_dut4", 12);  // a serial number that is no text
  const std::vector<std::string> refused{
      "not json",
      R"({"cmd": "status_req", "dut": "2"}{"cmd": "status_req", "dut": "2"})",  // two requests in one receive
      R"(["cmd", "status_req"])",
      R"({"dut": 1})",
      R"({"cmd": "status_req"})",
      R"({"cmd": "status_req", "dut": "two"})",
      R"({"cmd": "status_req", "dut": null})",
      R"({"cmd": "status_req", "dut": "all"})",  // sn_dut4 is no text
      R"({"cmd": "sn", "dut": "all", "sn_val": "X"})",
      R"({"cmd": "sn", "dut": 1})",
      R"({"cmd": "qr_code", "sn_val": "X"})",
      R"({"cmd": "start_ctl", "dut": "all", "sn": "X"})",
      R"({"cmd": "tarnix_sn", "sn_val": 5})",
  };
  StatusClient watcher(port());
  for (const std::string& request : refused) {
    StatusClient client(port());
    ASSERT_TRUE(client.connected());
    // No answer within 2 s could also mean a slow service; the check that follows tells a closed
    // connection from a silent one.
    EXPECT_EQ(client.ask(request, 2s), std::nullopt) << request;
    EXPECT_TRUE(client.closed_by_service()) << request;
    // the service and its other connections go on
    EXPECT_EQ(watcher.ask(R"({"cmd": "status_req", "dut": 1})"),
              R"({"status": "null", "sn": "", "kav_mac": "", "cmd": "status_rsp", "dut": 1})")
        << request;
  }
  EXPECT_EQ(gv::get_value("ctl_dut1"), StoreValue(0)) << "the refused start_ctl stored nothing";
  // Neither the sn request for all slots nor the one for slot 1 without sn_val may leave a value
  // behind.
  EXPECT_EQ(gv::get_value("sn_dut1"), StoreValue(""));
  EXPECT_NE(console_.text().find("the req are not a json string not json\n"), std::string::npos);
}

TEST_F(StatusService, IdleConnectionEndsAfterTheLimit) {
  // With a 300 ms idle limit the connection must close well within the 5 s allowed below. The
  // answered request comes first, so the close is that of a working connection.
  start({300ms, 64, ""});
  StatusClient client(port());
  EXPECT_EQ(client.ask(R"({"cmd": "qr_code", "dut": 1, "sn_val": "X"})"), "{}");
  EXPECT_TRUE(client.closed_by_service(5s));
  EXPECT_NE(console_.text().find(" connect is close\n"), std::string::npos);
}

TEST_F(StatusService, AddressThatCannotBeUsedIsAnError) {
  start();
  const std::string taken = std::to_string(port());
  // The service begun by start() still holds this port, so a second one cannot bind it. The other
  // two calls fail on their arguments: a host that is no address, and a port above 65535.
  EXPECT_THROW(status::tool_test_status_service("127.0.0.1", taken), status::ServiceError);
  EXPECT_THROW(status::tool_test_status_service("not-an-address", "0"), status::ServiceError);
  EXPECT_THROW(status::tool_test_status_service("127.0.0.1", "70000"), status::ServiceError);
}

TEST(JsonText, WritesTheCommonDefaultForm) {
  using Json = nlohmann::ordered_json;
  // ordered_json keeps b before a, where plain nlohmann::json would sort the keys. The numbers pin
  // the float form: 3.0 keeps its fraction and 1e-5 gets a two-digit exponent, 1e-05. The last
  // case is the largest unsigned 64-bit integer, which would lose digits as a double.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"b":1,"a":[1,-2,3.0,1e-5,1e16,0.1],"c":{}})", R"({"b": 1, "a": [1, -2, 3.0, 1e-05, 1e+16, 0.1], "c": {}})"},
      {R"(["a/b","q\"","\\","\t\u0001\u007f~"])", R"(["a/b", "q\"", "\\", "\t\u0001\u007f~"])"},
      {R"([true,false,null,[]])", R"([true, false, null, []])"},
      {R"(18446744073709551615)", "18446744073709551615"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(status::json_text(Json::parse(in)), out) << in;
}

}  // namespace
