#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <filesystem>
#include <thread>

#include "line_fixture.h"
#include "support/temp_dir.h"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The page in a headless Chromium, through the DevTools driver; the browser
// is killed when the driver ends, and the driver with this object.
class Browser {
 public:
  explicit Browser(const std::string& url) {
    driver_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver_.start("/usr/bin/python3", {KAV_CDP_DRIVER, "/usr/bin/chromium", QString::fromStdString(profile_.path()),
                                       QString::fromStdString(url)});
    const Json ready = answer();
    if (!ready.value("ready", false)) throw std::runtime_error("no browser: " + ready.dump());
  }
  ~Browser() {
    driver_.closeWriteChannel();
    if (!driver_.waitForFinished(5000)) {
      driver_.kill();
      driver_.waitForFinished(2000);
    }
  }
  Json eval(const std::string& expression) {
    const Json result = command(Json{{"eval", expression}});
    if (result.contains("error")) throw std::runtime_error(expression + ": " + result["error"].get<std::string>());
    return result["value"];
  }
  // Evaluates until the expression is true, at most `limit`.
  bool wait_until(const std::string& expression, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (eval(expression) == true) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void screenshot(const std::string& path) {
    const Json result = command(Json{{"screenshot", path}});
    if (!result.value("ok", false)) throw std::runtime_error("screenshot: " + result.dump());
  }

 private:
  Json command(const Json& line) {
    driver_.write(QByteArray::fromStdString(line.dump() + "\n"));
    return answer();
  }
  Json answer() {
    while (!driver_.canReadLine()) {
      if (!driver_.waitForReadyRead(15000)) throw std::runtime_error("the browser driver does not answer");
    }
    return Json::parse(driver_.readLine().toStdString());
  }

  testsupport::TempDir profile_;
  QProcess driver_;
};

std::string missing() {
  if (const std::string why = testsupport::PgServer::missing(); !why.empty()) return why;
  if (!std::filesystem::exists("/usr/bin/chromium")) return "no /usr/bin/chromium";
  QProcess probe;
  probe.start("/usr/bin/python3", {"-c", "import websocket"});
  if (!probe.waitForFinished(10000) || probe.exitCode() != 0) return "no python3-websocket";
  return "";
}

const char* const kTiles =
    "JSON.stringify([...document.querySelectorAll('.tile')].map(t => ({"
    "station: t.dataset.station, quiet: t.dataset.quiet,"
    "slots: [...t.querySelectorAll('.slot')].map(s => s.dataset.state),"
    "tested: t.querySelector('.tested').textContent,"
    "passed: t.querySelector('.passed').textContent,"
    "fpy: t.querySelector('.fpy').textContent})))";

// Two stations, one testing, with today's records; the page from kav-line.
TEST(LinePage, ShowsTheStationsLiveAndTurnsASilentOneQuiet) {
  if (const std::string why = missing(); !why.empty()) GTEST_SKIP() << why;
  linetest::LineDatabase database;
  const std::int64_t now = linetest::now_ms();
  database.put_station("L1", "st-a", "KAV200-L7A", "KAV200-L7", now);
  database.put_station("L2", "st-b", "KAV110A", "KAV110", now - 12000);  // about to go quiet
  const char* a_states[] = {"RUN", "Loading", "IDLE", "FAIL"};
  for (int slot = 1; slot <= 4; ++slot) {
    database.put_slot("L1", "st-a", slot, a_states[slot - 1], "A0B1C2D3E4F" + std::to_string(slot),
                      slot == 1 ? std::optional<std::string>("RF TEST FIELDS:") : std::nullopt);
    database.put_slot("L2", "st-b", slot, slot == 2 ? "PASS" : "IDLE");
  }
  // records a few seconds back, so they are today's whatever the hour
  const std::int64_t today = std::max(now - 5000, linetest::now_ms() - (now % 1000));
  std::vector<linetest::LineRecord> records;
  const auto add = [&](const char* id, const char* host, const char* fac, const char* family, const char* verdict,
                       const char* mac, std::optional<double> txpwr) {
    linetest::LineRecord r;
    r.spec =
        testsupport::RecordSpec(id, family, 1, verdict, 1, "",
                                std::string(verdict) == "FAIL" ? std::optional<std::string>("rf_tx") : std::nullopt);
    if (txpwr) r.spec.txpwr = {*txpwr};
    r.host = host;
    r.fac_sid = fac;
    r.mac = mac;
    r.start_ms = today - 1000 + static_cast<std::int64_t>(records.size());
    records.push_back(r);
  };
  add("p1", "st-a", "L1", "KAV200-L7", "PASS", "M1", 16.0);
  add("p2", "st-a", "L1", "KAV200-L7", "FAIL", "M2", 21.0);
  add("p3", "st-a", "L1", "KAV200-L7", "PASS", "M2", 17.5);  // M2's retest: not a first pass
  add("p4", "st-b", "L2", "KAV110", "PASS", "M3", std::nullopt);
  database.put_records(records);

  linetest::KavLine line(database.url());
  Browser browser(line.base() + "/#item=txpwr");
  ASSERT_TRUE(browser.wait_until(
      "document.body.dataset.stations === 'loaded' && document.querySelectorAll('.tile').length === 2", 10s));
  ASSERT_TRUE(browser.wait_until("document.body.dataset.figures === 'loaded'", 10s));

  const Json tiles = Json::parse(browser.eval(kTiles).get<std::string>());
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_EQ(tiles[0]["station"], "L1@st-a");
  EXPECT_EQ(tiles[0]["quiet"], "false");
  EXPECT_EQ(tiles[0]["slots"], Json::parse(R"(["RUN", "Loading", "IDLE", "FAIL"])"));
  EXPECT_EQ(tiles[0]["tested"], "3");
  EXPECT_EQ(tiles[0]["passed"], "2");
  EXPECT_EQ(tiles[0]["fpy"], "50.0 %");  // M1 passed first, M2 failed first
  EXPECT_EQ(tiles[1]["station"], "L2@st-b");
  EXPECT_EQ(tiles[1]["slots"], Json::parse(R"(["IDLE", "PASS", "IDLE", "IDLE"])"));
  EXPECT_EQ(tiles[1]["fpy"], "100.0 %");
  // the station's own colours
  EXPECT_EQ(browser.eval("getComputedStyle(document.querySelector('[data-station=\"L1@st-a\"] "
                         ".slot[data-slot=\"1\"]')).backgroundColor"),
            "rgb(255, 255, 0)");
  EXPECT_EQ(browser.eval("document.querySelectorAll('.family').length"), 2);
  EXPECT_EQ(browser.eval("document.querySelector('[data-family=\"KAV200-L7\"] .pareto td').textContent"), "rf_tx");
  EXPECT_EQ(browser.eval("document.querySelectorAll('[data-family=\"KAV200-L7\"] .rf-chart circle').length"), 3);
  EXPECT_EQ(browser.eval("document.querySelector('[data-family=\"KAV200-L7\"] .cpk tr[data-station=\"L1@st-a\"] "
                         "td:nth-child(2)').textContent"),
            "3");
  EXPECT_GT(
      browser.eval("document.querySelectorAll('[data-family=\"KAV200-L7\"] .hours rect.bar-tested').length").get<int>(),
      0);

  // a verdict at a station reaches the open page within a second, by the
  // browser's clock
  ASSERT_TRUE(browser.wait_until("document.getElementById('link').dataset.state === 'live'", 10s));
  const int before = browser.eval("kavLine.arrivals.length").get<int>();
  database.put_slot("L1", "st-a", 2, "PASS", "A0B1C2D3E4F2");
  const std::int64_t written = linetest::now_ms();
  ASSERT_TRUE(browser.wait_until(
      "kavLine.arrivals.length > " + std::to_string(before) +
          " && document.querySelector('[data-station=\"L1@st-a\"] .slot[data-slot=\"2\"]').dataset.state === 'PASS'",
      5s));
  const std::int64_t arrived =
      browser.eval("kavLine.arrivals.filter(a => a.station === 'L1@st-a' && a.states[1] === 'PASS')[0].at")
          .get<std::int64_t>();
  EXPECT_LT(arrived - written, 1000) << "the change took " << arrived - written << " ms to the page";
  std::printf("slot change to page: %lld ms\n", static_cast<long long>(arrived - written));

  // L2's last beat 12 s ago, then no more: quiet by the page's own clock,
  // with no event for it, while L1 beats on
  const char* const l2_quiet = "document.querySelector('[data-station=\"L2@st-b\"]').dataset.quiet";
  const char* const l2_events = "kavLine.arrivals.filter(a => a.station === 'L2@st-b').length";
  const int l2_before = browser.eval(l2_events).get<int>();
  database.heartbeat("L2", "st-b", linetest::now_ms() - 12000);
  ASSERT_TRUE(browser.wait_until(std::string(l2_events) + " > " + std::to_string(l2_before), 5s));
  EXPECT_EQ(browser.eval(l2_quiet), "false");
  const Json l2_seen = browser.eval(l2_events);
  bool quiet = false;
  for (int i = 0; i < 80 && !quiet; ++i) {
    if (i % 10 == 0) database.heartbeat("L1", "st-a", linetest::now_ms());
    quiet = browser.eval(l2_quiet) == "true";
    if (!quiet) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(quiet);
  EXPECT_EQ(browser.eval(l2_events), l2_seen);
  EXPECT_EQ(browser.eval("document.querySelector('[data-station=\"L1@st-a\"]').dataset.quiet"), "false");
  EXPECT_EQ(browser.eval("getComputedStyle(document.querySelector('[data-station=\"L2@st-b\"] .quiet-badge')).display"),
            "inline");
  browser.screenshot(KAV_LINE_SCREENSHOT);
}

}  // namespace
