#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "line_fixture.h"
#include "support/run_process.h"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// One station with its slots and today's records, served by kav-line.
class LineHttp : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testsupport::PgServer::missing().empty()) return;
    database_ = new linetest::LineDatabase();
    const std::int64_t now = linetest::now_ms();
    database_->put_station("L1", "st-a", "KAV200-L7A", "KAV200-L7", now);
    for (int slot = 1; slot <= 4; ++slot) database_->put_slot("L1", "st-a", slot, "IDLE");
    linetest::LineRecord record;
    record.spec = testsupport::RecordSpec("h1");
    record.spec.txpwr = {16.5};
    record.start_ms = now - 1000;
    database_->put_records({record});
    line_ = new linetest::KavLine(database_->url());
  }
  static void TearDownTestSuite() {
    delete line_;
    delete database_;
    line_ = nullptr;
    database_ = nullptr;
  }
  void SetUp() override {
    if (const std::string why = testsupport::PgServer::missing(); !why.empty()) GTEST_SKIP() << why;
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", line_->port());
    c.set_read_timeout(10, 0);
    return c;
  }

  static inline linetest::LineDatabase* database_ = nullptr;
  static inline linetest::KavLine* line_ = nullptr;
};

struct Case {
  const char* path;
  int status;
  const char* error;  // part of the error message; null for a 200
};

TEST_F(LineHttp, StatusCodesAndErrorMessages) {
  const std::string forty_days_ago = linetest::iso(linetest::now_ms() - 40LL * 86400000).substr(0, 10);
  const std::string in_a_day = linetest::iso(linetest::now_ms() + 86400000);
  const std::vector<Case> cases = {
      {"/api/stations", 200, nullptr},
      {"/api/yield", 200, nullptr},
      {"/api/yield?family=KAV200-L7&since=2026-12-01T00:00:00%2B01:00", 0, nullptr},  // 200 or too old: below
      {"/api/pareto?family=KAV110", 200, nullptr},
      {"/api/rf?item=txpwr", 200, nullptr},
      {"/api/rf", 400, "item: required"},
      {"/api/yield?since=yesterday", 400, "since: not an ISO 8601"},
      {"/api/yield?since=2026-13-45", 400, "since: not an ISO 8601"},
      {"/api/yield?family=KAV200%27%3B%20DROP%20TABLE%20records", 400, "family: not a chip family"},
      {"/api/yield?family=a&family=b", 400, "family: given more than once"},
      {"/api/stations?family=KAV110", 400, "family: no such parameter here"},
      {"/api/rf?item=%01", 400, "item: not an RF item"},
      {"/api/nowhere", 404, "no such path: /api/nowhere"},
      {"/index.php", 404, "no such path"},
  };
  auto c = client();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path);
    const auto res = c.Get(test.path);
    ASSERT_TRUE(res);
    if (test.status == 0) continue;
    EXPECT_EQ(res->status, test.status);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    const Json body = Json::parse(res->body);
    if (test.error) {
      EXPECT_NE(body.at("error").get<std::string>().find(test.error), std::string::npos) << body;
    }
  }
  for (const std::string& since : {forty_days_ago, in_a_day}) {
    std::string encoded = since;
    if (const auto plus = encoded.find('+'); plus != std::string::npos) encoded.replace(plus, 1, "%2B");
    const auto res = c.Get("/api/yield?since=" + encoded);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << since;
  }
}

TEST_F(LineHttp, ReadOnlyMethodsAndThePage) {
  auto c = client();
  const auto post = c.Post("/api/stations", "{}", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
  const auto del = c.Delete("/api/stations");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 405);
  const auto head = c.Head("/api/stations");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());

  const auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<script src=\"/line.js\""), std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
  const auto script = c.Get("/line.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_NE(script->body.find("EventSource"), std::string::npos);
}

TEST_F(LineHttp, AnswersHaveTheirDocumentedShapes) {
  auto c = client();
  const Json stations = Json::parse(c.Get("/api/stations")->body);
  ASSERT_EQ(stations["stations"].size(), 1u);
  const Json& station = stations["stations"][0];
  for (const char* key : {"name", "fac_sid", "host", "tool_version", "part_number", "chip_family", "started",
                          "heartbeat", "heartbeat_ms", "quiet", "faults", "live", "slots", "today"}) {
    EXPECT_TRUE(station.contains(key)) << key;
  }
  EXPECT_EQ(station["name"], "L1@st-a");
  EXPECT_EQ(station["slots"].size(), 4u);
  EXPECT_EQ(station["today"]["tested"], 1);

  const Json yield = Json::parse(c.Get("/api/yield?family=KAV200-L7")->body);
  ASSERT_EQ(yield["families"].size(), 1u);
  EXPECT_EQ(yield["families"][0]["passed"], 1);
  EXPECT_TRUE(yield["families"][0]["hours"].is_array());
  const Json rf = Json::parse(c.Get("/api/rf?item=txpwr&family=KAV200-L7")->body);
  EXPECT_EQ(rf["count"], 1);
  EXPECT_EQ(rf["points"][0]["value"], 16.5);
  EXPECT_EQ(rf["stations"][0]["name"], "L1@st-a");
  const Json pareto = Json::parse(c.Get("/api/pareto")->body);
  EXPECT_TRUE(pareto["families"].is_array());
}

// An event stream's text as it arrives.
class EventStream {
 public:
  EventStream(int port) : client_("127.0.0.1", port) {
    client_.set_read_timeout(20, 0);
    reader_ = std::thread([this] {
      const auto res = client_.Get("/api/events", [this](const char* data, size_t size) {
        std::lock_guard lock(mutex_);
        text_.append(data, size);
        return !stop_;
      });
      std::lock_guard lock(mutex_);
      status_ = res ? res->status : -1;
      ended_ = true;
    });
  }
  ~EventStream() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    client_.stop();
    reader_.join();
  }
  // Waits (bounded) until the text holds `part`.
  bool wait_for(const std::string& part, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (text_.find(part) != std::string::npos) return true;
        if (ended_) return false;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  int status() {
    std::lock_guard lock(mutex_);
    return ended_ ? status_ : 0;
  }

 private:
  httplib::Client client_;
  std::mutex mutex_;  // guards text_, status_, ended_ and stop_
  std::string text_;
  int status_ = 0;
  bool ended_ = false;
  bool stop_ = false;
  std::thread reader_;
};

TEST_F(LineHttp, ASlotChangeIsAnEventWithTheStationsWholeState) {
  EventStream stream(line_->port());
  ASSERT_TRUE(stream.wait_for(": connected", 5s));
  database_->put_slot("L1", "st-a", 3, "Loading", "A0B1C2D3E4F5", "LOAD RAM FIELDS:");
  ASSERT_TRUE(stream.wait_for("\"state\":\"Loading\"", 5s));
  EXPECT_TRUE(stream.wait_for("event: station\ndata: {\"name\":\"L1@st-a\"", 0ms));
  EXPECT_TRUE(stream.wait_for("\"state\":\"IDLE\"", 0ms));  // the other slots ride along
  database_->put_slot("L1", "st-a", 3, "IDLE");
}

TEST_F(LineHttp, EventStreamsAreCapped) {
  std::vector<std::unique_ptr<EventStream>> streams;
  for (int i = 0; i < 16; ++i) {
    streams.push_back(std::make_unique<EventStream>(line_->port()));
    ASSERT_TRUE(streams.back()->wait_for(": connected", 5s)) << i;
  }
  EventStream refused(line_->port());
  EXPECT_TRUE(refused.wait_for("too many event streams", 5s));
  // the API still answers while the streams hold their threads
  const auto res = client().Get("/api/stations");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace

namespace {

struct CliCase {
  std::vector<std::string> args;
  int exit_code;
  const char* output;  // part of what it printed (standard output, then error)
};

TEST(KavLineCli, ArgumentsAndTheNoLoginWarning) {
  if (const std::string why = testsupport::PgServer::missing(); !why.empty()) GTEST_SKIP() << why;
  linetest::LineDatabase database;
  const std::string listen_all = "0.0.0.0:" + std::to_string(linetest::free_port());
  const std::vector<CliCase> cases = {
      {{"--help"}, 0, "usage: kav-line --db URL"},
      {{"--version"}, 0, "kav-line "},
      {{"-v"}, 0, "kav-line "},
      {{}, 2, "--db URL is required"},
      {{"--db", database.url(), "--listen", "nowhere"}, 2, "--listen wants HOST:PORT"},
      {{"--db", "postgresql://u:secret@127.0.0.1:1/x"}, 1, "password"},
      {{"--db", "sqlite:./r.db"}, 1, "needs a PostgreSQL database"},
      {{"--bogus"}, 2, "unknown argument --bogus"},
      // serves until stopped: the time limit ends it
      {{"--db", database.url(), "--listen", listen_all}, -1, "the page has no login"},
  };
  for (const CliCase& test : cases) {
    SCOPED_TRACE(test.args.empty() ? "(none)" : test.args.back());
    const auto result = testsupport::run_process(KAV_LINE_PROGRAM, test.args, {0, std::chrono::seconds(3), {}, {}});
    if (test.exit_code >= 0) {
      EXPECT_EQ(result.exit_code, test.exit_code);
    } else {
      EXPECT_TRUE(result.timed_out);
    }
    EXPECT_NE((result.out + result.err).find(test.output), std::string::npos) << result.out << result.err;
    EXPECT_EQ((result.out + result.err).find("secret"), std::string::npos);
  }
}

}  // namespace
