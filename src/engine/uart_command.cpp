/*
 * Sends a command over a serial port and gathers the answer until all wanted texts have turned up
 * or the time is over. Each round reads a chunk, appends it and searches everything received so
 * far, so the texts may come in any order and be split across reads. A read that fails counts as
 * one that brought nothing, which leaves the time-out to end the wait.
 */
#include "engine/uart_command.h"

#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/console_print.h"
#include "common/numbers.h"
#include "common/text_util.h"

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kReadChunk = 4096;
// Text either side of a match that the report shows with it.
constexpr std::size_t kExcerptMargin = 32;

std::string strip_chars(const std::string& text, char c) {
  const auto first = text.find_first_not_of(c);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(c) - first + 1);
}

std::string ascii_only(const std::string& bytes) {
  std::string out;
  for (const char b : bytes) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // the comparison.
    if (static_cast<unsigned char>(b) < 0x80) out += b;
  }
  return out;
}

// What arrived within the read time-out; a failing read brings nothing.
std::string read_chunk(serial::SerialPort& ser) {
  try {
    return ascii_only(ser.read(kReadChunk));
  } catch (const serial::SerialError&) {
    return {};
  }
}

void report_match(common::SlotLog& frame, const std::string& pattern, const std::string& received, std::size_t at) {
  // The positions are unsigned, so a match near the start is clamped to 0: at 50 the excerpt
  // begins at 18, at 10 it begins at 0. An end beyond the text is cut by substr.
  const std::size_t from = at > kExcerptMargin ? at - kExcerptMargin : 0;
  const std::size_t to = at + pattern.size() + kExcerptMargin;
  try {
    frame.l_print(common::LogType::report, "********fw_target->:" + common::fullfil_str(pattern, 60));
    frame.l_print(common::LogType::report, "match_str->:" + received.substr(from, to - from) + "\n");
  } catch (...) {
    // the report is a courtesy; the check's result does not depend on it
  }
}

}  // namespace

std::vector<std::string> target_patterns(const std::string& target) {
  // "<a>;<b>" loses its outer brackets, leaving "a>;<b", which splits at ">;<" into a and b.
  return common::split(strip_chars(strip_chars(target, '<'), '>'), ">;<");
}

std::pair<bool, std::string> uart_send_command(serial::SerialPort& ser, const std::string& cmd_str,
                                               const std::string& pattern, const std::string& ser_tout, double delay,
                                               std::optional<int> baud, common::SlotLog* frame) {
  // The port is opened on demand and stays open on return, with the baud rate and read time-out
  // set here.
  if (!ser.is_open()) ser.open();
  if (baud) {
    common::try_print("set new baud: " + std::to_string(*baud));
    ser.set_baudrate(*baud);
  }
  ser.set_timeout(milliseconds(500));
  // The clock starts before the two pauses, so their 250 ms count towards the time-out.
  const auto start = Clock::now();
  if (!cmd_str.empty()) {
    // the console gets a moment before the command and to start its answer
    std::this_thread::sleep_for(milliseconds(100));
    ser.write(cmd_str + "\r\n");
    std::this_thread::sleep_for(milliseconds(150));
  }
  const auto timeout = common::parse_whole(ser_tout);
  if (!timeout) throw std::invalid_argument("timeout is not a whole number: " + ser_tout);
  const std::vector<std::string> patterns = target_patterns(pattern);

  std::string received;
  // Every round searches from the first pattern again; the indexes kept here stop a pattern from
  // being reported twice.
  std::set<std::size_t> reported;
  while (true) {
    const std::string data = read_chunk(ser);
    received += data;
    common::try_print("debug line:" + data);

    const std::string folded = common::to_lower(received);
    std::size_t found = 0;
    for (; found < patterns.size(); ++found) {
      // The position found in the folded text is used in the original, so folding must keep the
      // length.
      const auto at = folded.find(common::to_lower(patterns[found]));
      if (at == std::string::npos) break;
      if (frame && reported.insert(found).second) report_match(*frame, patterns[found], received, at);
    }
    // Judged before the time, so text that arrives late still counts, and a time-out of "0" still
    // allows one read.
    if (found == patterns.size()) return {true, received};

    if (data.empty()) {
      // an empty round is judged by whole seconds, a round with data by the exact time
      const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
      if (whole_seconds >= *timeout) return {false, received};
      std::this_thread::sleep_for(milliseconds(200));
      continue;
    }
    // This wait counts too: with a delay of 1 and a time-out of "1", a round that brought data
    // without completing the patterns is the last.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    if (std::chrono::duration<double>(Clock::now() - start).count() >= *timeout) return {false, received};
  }
}

}  // namespace engine
