/*
 * Tests the capture of a module's self-test output over an in-memory wire. A scripted image on its
 * own thread waits for the self-test command and then plays its lines, while the test thread runs
 * the capture on the other end. The cases vary the family, the noise and the silences, and compare
 * the kept text, the chip version and the log lines. Later tests check the bounds on time and line
 * length, and what a port error does to the result.
 */
#include "rf/rf_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "serial/pipe_port.h"
#include "support/recording_log.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using serial::PipeWire;
using testsupport::RecordingLog;

// Writes its lines, with pauses, once it is asked for the self-test.
class ScriptedImage {
 public:
  // The pause comes before the text, so a long pause on a step is a silence ahead of that step's
  // bytes.
  struct Step {
    std::string text;
    std::chrono::milliseconds pause{2};
  };
  // The thread starts in the body, when all members it uses exist, and takes repeat by value
  // because it runs on after the constructor has returned.
  ScriptedImage(std::shared_ptr<PipeWire> wire, std::vector<Step> steps, bool repeat = false)
      : wire_(std::move(wire)), steps_(std::move(steps)) {
    thread_ = std::thread([this, repeat] {
      std::string got;
      // The command may arrive in pieces, so the bytes are collected and the whole is searched.
      // The 20 ms wait lets the loop notice stop_ when nothing is sent.
      while (!stop_ && got.find("kav_en_retest\r") == std::string::npos) {
        if (auto event = wire_->next_event(20ms)) got += event->data;
      }
      do {
        for (const Step& step : steps_) {
          // Checked before each step, so the destructor waits for no more than the step in
          // progress even when the script repeats.
          if (stop_) return;
          std::this_thread::sleep_for(step.pause);
          wire_->device_write(step.text);
        }
      } while (repeat && !stop_);
    });
  }
  // The thread uses the members and must end before they go. Destroying a std::thread that was not
  // joined would also end the program.
  ~ScriptedImage() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::shared_ptr<PipeWire> wire_;
  std::vector<Step> steps_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What the family registry gives the RF block for these families.
const rf::FamilyRf kKav100{"MODULE_TEST END!!!", false, false};
const rf::FamilyRf kKav110{"req_suc", false, false};
// The third field sets KAV200 apart from its member families: with it, text captured after the
// start flag is kept when the module falls silent; without it, the same silence gives an error and
// an empty text.
const rf::FamilyRf kKav200{"MODULE_TEST EDN!!!", true, true};
const rf::FamilyRf kKav200Member{"MODULE_TEST EDN!!!", true, false};  // KAV200-L7, -M1, ...

struct CaptureCase {
  const char* what;
  rf::FamilyRf family;
  std::vector<ScriptedImage::Step> steps;
  int err;
  const char* text;
  const char* version;
};

TEST(Capture, Cases) {
  // The kept text starts with the whole line that holds the start flag, noise included, and ends
  // with the end flag's line, so "after" is missing. Bytes that are not valid UTF-8 drop out
  // (\xff) while other control bytes stay (\x01). Three invalid bytes decode to an empty text and
  // still do not count as silence: "more" is read although it comes 1500 ms later.
  const CaptureCase cases[] = {
      {"start flag inside a noise line",
       kKav200Member,
       {{"boot noise\r\n"},
        {"\x01\xff noise MODULE_TEST START!!!\r\n"},
        {"CHIP_VERSION: 3 \r\n"},
        {"CHIP_ID: 0x00F1A203:x\r\n"},
        {"rssi: -52\r\n"},
        {"MODULE_TEST EDN!!!\r\n"},
        {"after\r\n"}},
       0,
       "\x01 noise MODULE_TEST START!!!\r\nCHIP_VERSION: 3 \r\nCHIP_ID: 0x00F1A203:x\r\nrssi: -52\r\nMODULE_TEST "
       "EDN!!!\r\n",
       "3"},
      {"silence before the start flag", kKav200, {{"noise only\r\n"}}, 1, "", ""},
      {"silence after the start flag, KAV200 keeps it",
       kKav200,
       {{"MODULE_TEST START!!!\r\n"}, {"rssi: -52\r\n"}},
       0,
       "MODULE_TEST START!!!\r\nrssi: -52\r\n",
       ""},
      {"silence after the start flag, other families do not",
       kKav200Member,
       {{"MODULE_TEST START!!!\r\n"}, {"rssi: -52\r\n"}},
       1,
       "",
       ""},
      {"KAV100 printing the KAV200 end flag",
       kKav100,
       {{"MODULE_TEST START!!!\r\n"}, {"MODULE_TEST EDN!!!\r\n"}},
       1,
       "",
       ""},
      {"noise that decodes to nothing, then silence",
       kKav200Member,
       {{"MODULE_TEST START!!!\r\n"}, {"rssi: -52\r\n"}, {"\xff\xfe\xfd"}},
       1,
       "",
       ""},
      {"noise that decodes to nothing is a line: what follows it is read",
       kKav200,
       {{"MODULE_TEST START!!!\r\n"}, {"rssi: -52\r\n"}, {"\xff\xfe\xfd"}, {"more\r\n", 1500ms}},
       0,
       "MODULE_TEST START!!!\r\nrssi: -52\r\nmore\r\n",
       ""},
      {"a line of 5,000 invalid bytes before the end flag",
       kKav200Member,
       {{"MODULE_TEST START!!!\r\n"}, {std::string(5000, '\xff') + "\r\n"}, {"MODULE_TEST EDN!!!\r\n"}},
       0,
       "MODULE_TEST START!!!\r\n\r\nMODULE_TEST EDN!!!\r\n",
       ""},
      {"invalid bytes over the read bound run into the end flag",
       kKav200Member,
       {{"MODULE_TEST START!!!\r\n"}, {std::string(5000, '\xff') + "MODULE_TEST EDN!!!\r\n"}},
       0,
       "MODULE_TEST START!!!\r\nMODULE_TEST EDN!!!\r\n",
       ""},
      {"KAV110 ends at req_suc",
       kKav110,
       {{"MODULE_TEST START!!!\r\n"}, {"req_suc\r\n"}},
       0,
       "MODULE_TEST START!!!\r\nreq_suc\r\n",
       ""},
      {"a CHIP line without a colon", kKav200, {{"MODULE_TEST START!!!\r\n"}, {"CHIP_ID 7\r\n"}}, 1, "", ""},
  };
  for (const CaptureCase& c : cases) {
    // A new wire, port and log per case keep leftover bytes and lines out of the next one. The
    // image is declared last so that its thread is joined before the port goes.
    auto wire = std::make_shared<PipeWire>();
    serial::PipePort port(wire, 115200);
    ScriptedImage image(wire, c.steps);
    RecordingLog log;
    rf::CaptureContext context{log, "2", c.family, port};
    const auto [err, result] = rf::rf_test_catch_log(context);
    EXPECT_EQ(err, c.err) << c.what;
    EXPECT_EQ(result.text, c.text) << c.what;
    EXPECT_EQ(result.chip_version, c.version) << c.what;
    ASSERT_GE(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0].rfind("3 test slot:2,rf start time:", 0), 0u) << log.lines[0];
    EXPECT_EQ(log.lines[2], "3 record serial print ");
    // Both kinds of failure return 1 and differ only in the last log line. The case is recognised
    // by its name, so renaming it in the table means renaming it here.
    const bool exception = std::string(c.what) == "a CHIP line without a colon";
    if (c.err == 1) {
      EXPECT_EQ(log.lines.back(), exception ? "3 get log exception" : "3 seria print is null") << c.what;
    }
  }
}

TEST(Capture, BoundsCountAsSilence) {
  auto wire = std::make_shared<PipeWire>();
  serial::PipePort port(wire, 115200);
  // A line every 50 ms never leaves a silence, so it is the 500 ms total that must end this
  // capture. KAV200 would keep text after a start flag, but none came, so the result is empty.
  ScriptedImage chatter(wire, {{"no flag yet\r\n", 50ms}}, true);
  rf::CaptureLimits limits;
  limits.total = 500ms;
  const auto start = std::chrono::steady_clock::now();
  const auto result = rf::get_module_test_log_raw(port, "MODULE_TEST START!!!", "MODULE_TEST EDN!!!", kKav200, limits);
  EXPECT_EQ(result.text, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::within(2s));

  auto long_wire = std::make_shared<PipeWire>();
  serial::PipePort long_port(long_wire, 115200);
  ScriptedImage long_line(
      long_wire, {{"MODULE_TEST START!!!\r\n"}, {std::string(10000, 'x') + "\r\n"}, {"MODULE_TEST EDN!!!\r\n"}});
  const auto cut = rf::get_module_test_log_raw(long_port, "MODULE_TEST START!!!", "MODULE_TEST EDN!!!", kKav200);
  // The 10,000 characters exceed the read bound of 4096 and arrive in several pieces. A run of
  // 8192 shows that the pieces are joined with nothing between them.
  EXPECT_NE(cut.text.find(std::string(4096, 'x') + std::string(4096, 'x')), std::string::npos);
  EXPECT_NE(cut.text.find("MODULE_TEST EDN!!!"), std::string::npos);

  // a character that the read's bound splits in two stays whole
  auto split_wire = std::make_shared<PipeWire>();
  serial::PipePort split_port(split_wire, 115200);
  // The 4095 letters and \xC3 fill the first 4096 bytes, so \xBC, the second half of the UTF-8
  // character, falls into the next read. Decoding each read alone would lose both halves.
  const std::string split_line = std::string(4095, 'y') + "\xC3\xBC ok\r\n";
  ScriptedImage split(split_wire, {{"MODULE_TEST START!!!\r\n"}, {split_line}, {"MODULE_TEST EDN!!!\r\n"}});
  const auto whole = rf::get_module_test_log_raw(split_port, "MODULE_TEST START!!!", "MODULE_TEST EDN!!!", kKav200);
  EXPECT_EQ(whole.text, "MODULE_TEST START!!!\r\n" + split_line + "MODULE_TEST EDN!!!\r\n");
}

TEST(Capture, ReadErrorGivesNothing) {
  auto wire = std::make_shared<PipeWire>();
  serial::PipePort port(wire, 115200);
  ScriptedImage image(wire, {{"MODULE_TEST START!!!\r\n"}, {"rssi: -52\r\n"}});
  // Closes the port while the capture is waiting for more lines. KAV200 keeps its text after a
  // silence, so the empty result shows that a read error is treated differently.
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    port.close();
  });
  const auto result = rf::get_module_test_log_raw(port, "MODULE_TEST START!!!", "MODULE_TEST EDN!!!", kKav200);
  stopper.join();
  EXPECT_EQ(result.text, "");
}

TEST(Capture, PortThatCannotBeOpenedIsAnException) {
  serial::PipePort port("pipe://no-such-image", 115200);
  RecordingLog log;
  rf::CaptureContext context{log, "1", kKav200, port};
  // The failure to open does not reach the caller as an exception; it comes back as error 1 with a
  // log line.
  EXPECT_EQ(rf::rf_test_catch_log(context).first, 1);
  EXPECT_EQ(log.lines.back(), "3 get log exception");
}

}  // namespace
