#include "rf/rf_capture.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "common/local_time.h"
#include "common/text_util.h"

namespace rf {

namespace {

using Clock = std::chrono::steady_clock;

std::string local_time(const char* format) {
  const std::tm local = common::local_tm(std::time(nullptr));
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// The text between the first and the second ":" (or the line end), without
// surrounding CR, LF and blanks.
std::string field_after_colon(const std::string& line, const char* what) {
  const auto colon = line.find(':');
  if (colon == std::string::npos) throw std::runtime_error(std::string(what) + " line without ':': " + line);
  const auto next = line.find(':', colon + 1);
  return common::strip(line.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1));
}

// How many bytes at the end of `bytes` begin a UTF-8 character that the
// next read completes; 0 when none is open.
std::size_t incomplete_tail(const std::string& bytes) {
  const std::size_t look = std::min<std::size_t>(bytes.size(), 3);
  for (std::size_t back = 1; back <= look; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

RfFlags rf_flags(const FamilyRf& family) {
  return {"MODULE_TEST START!!!", family.end_flag};
}

CaptureResult get_module_test_log_raw(serial::SerialPort& ser, const std::string& start_flg, const std::string& end_flg,
                                      const FamilyRf& family, const CaptureLimits& limits) {
  ser.set_timeout(std::chrono::seconds(1));
  if (!ser.is_open()) ser.open();
  ser.reset_input_buffer();
  ser.write("kav_en_retest\r");

  const auto deadline = Clock::now() + limits.total;
  int reads = 0;
  bool silence = false;
  // One line: its bytes up to the LF, or what came within the time-out; a
  // line longer than one read's bound takes several reads. Only a read that
  // brings nothing is silence (so are the bounds): a line of bytes that
  // decode to nothing is still a line.
  auto next_line = [&]() -> std::string {
    std::string line;
    std::string cut;  // the start of a character that a read's bound split
    bool got = false;
    for (;;) {
      if (++reads > limits.lines || Clock::now() >= deadline) {
        silence = true;
        return line + common::utf8_drop_invalid(cut);
      }
      const std::string bytes = ser.readline(limits.line_bytes);
      if (bytes.empty()) break;
      got = true;
      std::string piece = cut + bytes;
      const bool whole = piece.back() == '\n' || bytes.size() < limits.line_bytes;
      cut = whole ? std::string() : piece.substr(piece.size() - incomplete_tail(piece));
      piece.resize(piece.size() - cut.size());
      line += common::utf8_drop_invalid(piece);
      if (whole) break;
    }
    silence = !got;
    return line + common::utf8_drop_invalid(cut);
  };

  CaptureResult result;
  try {
    std::string line = next_line();
    while (!silence && line.find(start_flg) == std::string::npos) line = next_line();
    while (!silence && line.find(end_flg) == std::string::npos) {
      result.text += line;
      if (line.find("CHIP_VERSION") != std::string::npos) result.chip_version = field_after_colon(line, "CHIP_VERSION");
      if (line.find("CHIP_ID") != std::string::npos) result.chip_id = field_after_colon(line, "CHIP_ID");
      line = next_line();
    }
    result.text += line;
  } catch (const serial::SerialError&) {
    return {};  // a read error ends the capture with nothing
  }
  if (silence && !family.keeps_cut_capture) result.text.clear();
  ser.reset_input_buffer();
  ser.reset_output_buffer();
  return result;
}

std::pair<int, CaptureResult> rf_test_catch_log(CaptureContext& context) {
  const std::string begin =
      "test slot:" + context.slot_num + ",rf start time:" + local_time("%Y-%m-%d-%H-%M-%S") + ",test begin";
  context.log.l_print(common::LogType::log, begin);
  context.log.l_print(common::LogType::log, begin);
  context.log.l_print(common::LogType::log, "record serial print ");
  CaptureResult result;
  try {
    const RfFlags flags = rf_flags(context.family);
    result = get_module_test_log_raw(context.port, flags.start, flags.end, context.family);
    context.log.l_print(common::LogType::log, "test slot:" + context.slot_num + ",rf finish time:" +
                                                  local_time("%Y-%m-%d-%H-%M-%S") + ",log catch finished");
  } catch (const std::exception&) {
    context.log.l_print(common::LogType::log, "get log exception");
    return {1, CaptureResult{}};
  }
  if (result.text.empty()) {
    context.log.l_print(common::LogType::log, "seria print is null");
    return {1, result};
  }
  return {0, result};
}

}  // namespace rf
