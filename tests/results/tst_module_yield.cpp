// The yield by module beside the yield by test, and a module's count of
// tests for the retest limit, on each kind of database.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "results/attempts.h"
#include "results/module_yield.h"
#include "results/record_reader.h"
#include "results/results_store.h"
#include "results/test_record.h"
#include "support/test_records.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kRetest = "RETEST LIMIT FIELDS:";
constexpr const char* kMes = "MES CHECK FIELDS:";

// The modules' tests from 08:00 on the day.
std::vector<results::RecordRow> fixture() {
  std::vector<results::RecordRow> rows;
  for (const Json& record : testsupport::module_yield_records(*results::parse_since("2026-12-16T08:00:00+01:00")))
    rows.push_back(results::record_row(record));
  return rows;
}

class ModuleYieldTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string why = testsupport::skip_reason(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    db_ = std::make_unique<testsupport::TestDatabase>(GetParam());
    store_ = std::make_unique<results::ResultsStore>(results::parse_results_url(db_->url()));
    store_->store(fixture());
  }

  std::unique_ptr<testsupport::TestDatabase> db_;
  std::unique_ptr<results::ResultsStore> store_;
};

TEST_P(ModuleYieldTest, FirstPassBesideFinalYieldRefusalsApart) {
  const results::ModuleFigures all = results::query_module_yield(*store_, {});
  EXPECT_EQ(all.modules, 4);     // A, B, C, E; D was never tested
  EXPECT_EQ(all.first_pass, 2);  // A, E
  EXPECT_EQ(all.final_pass, 3);  // A, B, E: C's refusal is not its last test
  EXPECT_EQ(all.retested, 2);    // B, C
  EXPECT_DOUBLE_EQ(all.first_pass_yield(), 0.5);
  EXPECT_DOUBLE_EQ(all.final_yield(), 0.75);
  ASSERT_EQ(all.refused.size(), 2u);
  EXPECT_EQ(all.refused[0].key, kMes);
  EXPECT_EQ(all.refused[0].count, 1);
  EXPECT_EQ(all.refused[1].key, kRetest);
  EXPECT_EQ(all.refused[1].count, 1);

  // from 08:05 on: the modules first tested then (B, C, E), with their last
  // verdict whenever it came; the refusals of the range
  const auto since = results::parse_since("2026-12-16T08:05:00+01:00");
  const results::ModuleFigures later = results::query_module_yield(*store_, {since, ""});
  EXPECT_EQ(later.modules, 3);
  EXPECT_EQ(later.first_pass, 1);
  EXPECT_EQ(later.final_pass, 2);
  EXPECT_EQ(later.retested, 2);
  ASSERT_EQ(later.refused.size(), 2u);
  const results::ModuleFigures after =
      results::query_module_yield(*store_, {results::parse_since("2026-12-16T09:30:00+01:00"), ""});
  EXPECT_EQ(after.modules, 0);
  ASSERT_EQ(after.refused.size(), 1u);
  EXPECT_EQ(after.refused[0].key, kRetest);

  const results::ModuleFigures none = results::query_module_yield(*store_, {std::nullopt, "KAV110"});
  EXPECT_EQ(none.modules, 0);
  EXPECT_DOUBLE_EQ(none.final_yield(), 0.0);
  EXPECT_TRUE(none.refused.empty());
}

TEST_P(ModuleYieldTest, AModuleCountsItsTestsUnderEitherName) {
  const struct {
    const char* what;
    results::ModuleKeys keys;
    std::vector<std::string> ids;
  } cases[] = {
      {"by MAC, whatever the serial number", {"MAC-A", std::nullopt}, {"a1", "e1"}},
      {"by serial number across MACs, the refusal left out", {"MAC-C", "SN-C"}, {"c1", "c2"}},
      {"by either", {"MAC-B", "SN-E"}, {"b1", "b2", "e1"}},
      {"refused only", {"MAC-D", "SN-D"}, {}},
      {"never tested", {"MAC-X", "SN-X"}, {}},
      {"no name at all", {std::nullopt, std::nullopt}, {}},
  };
  for (const auto& c : cases) {
    const auto found = results::stored_attempts(*store_, c.keys);
    EXPECT_EQ(found, std::unordered_set<std::string>(c.ids.begin(), c.ids.end())) << c.what;
  }
}

// The modules' figures follow records replaced, added out of order and
// deleted, whichever side of a module's tests they change.
TEST_P(ModuleYieldTest, FollowsRecordsReplacedAddedAndDeleted) {
  auto records = testsupport::module_yield_records(*results::parse_since("2026-12-16T08:00:00+01:00"));
  const auto row = [&](const std::string& id) {
    for (const Json& record : records) {
      if (record["record_id"] == id) return results::record_row(record);
    }
    throw std::runtime_error("no record " + id);
  };
  const auto figures = [&] {
    const results::ModuleFigures f = results::query_module_yield(*store_, {});
    return std::vector<long long>{f.modules, f.first_pass, f.final_pass, f.retested};
  };
  // B's last test stored again as a FAIL: B ends failed
  results::RecordRow b2 = row("b2");
  b2.verdict = "FAIL";
  b2.failing_key = "RF TEST FIELDS:";
  store_->store({b2});
  EXPECT_EQ(figures(), (std::vector<long long>{4, 2, 2, 2}));
  // an earlier passing test of C, stored last: C passed first and was retested
  results::RecordRow c0 = row("c1");
  c0.record_id = "c0";
  c0.start_ms -= 3'600'000;
  c0.verdict = "PASS";
  c0.failing_key.reset();
  store_->store({c0});
  EXPECT_EQ(figures(), (std::vector<long long>{4, 3, 2, 2}));
  // C's refusal stored as a real test: it is C's last
  results::RecordRow c3 = row("c3");
  c3.verdict = "PASS";
  c3.failing_key.reset();
  store_->store({c3});
  EXPECT_EQ(figures(), (std::vector<long long>{4, 3, 3, 2}));
  // A's only test deleted: A is gone; E's too
  store_->exec("DELETE FROM records WHERE record_id IN ('a1', 'e1')");
  EXPECT_EQ(figures(), (std::vector<long long>{2, 1, 1, 2}));
}

// A slot's record as the station asks with it: the empty serial number of
// the status store names no module, another serial number its JSON text.
TEST_P(ModuleYieldTest, ARecordsKeysAreItsMacAndAnyRealSerialNumber) {
  results::TestRecord record;
  record.mac = "MAC-A";
  record.serial_number = "";
  EXPECT_EQ(results::stored_attempts(*store_, results::module_keys(record)),
            (std::unordered_set<std::string>{"a1", "e1"}));
  record.serial_number = {{"sn", "C"}};
  EXPECT_EQ(results::module_keys(record).serial_number, std::optional<std::string>(R"({"sn":"C"})"));
}

INSTANTIATE_TEST_SUITE_P(Databases, ModuleYieldTest, ::testing::ValuesIn(testsupport::kDatabaseKinds));

// A server that takes the connection into its backlog and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "no listening socket";
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A database refused or silent is no count, within the bound; a database
// that answers counts.
TEST(AttemptLookup, ADatabaseThatDoesNotAnswerIsNoCount) {
  testsupport::TempDir dir;
  results::AttemptLookup refused(results::parse_results_url("postgresql://127.0.0.1:1/none"));
  EXPECT_FALSE(refused.stored({"MAC-A", std::nullopt}, std::chrono::seconds(30)));
  SilentServer silent;
  results::AttemptLookup waiting(
      results::parse_results_url("postgresql://127.0.0.1:" + std::to_string(silent.port()) + "/none"));
  // the server's own time-out is longer than this bound
  EXPECT_FALSE(waiting.stored({"MAC-A", std::nullopt}, std::chrono::milliseconds(500)));

  const std::string url = "sqlite:" + (dir.path() / "results.db").string();
  results::ResultsStore(results::parse_results_url(url)).store(fixture());
  results::AttemptLookup lookup(results::parse_results_url(url));
  const auto ids = lookup.stored({"MAC-B", std::nullopt}, std::chrono::seconds(30));
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->size(), 2u);
}

}  // namespace
