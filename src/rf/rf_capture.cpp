#include "rf/rf_capture.h"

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
  int lines_read = 0;
  bool silence = false;
  // one line; nothing within a second, or past the bounds, is silence
  auto next_line = [&]() -> std::string {
    if (++lines_read > limits.lines || Clock::now() >= deadline) {
      silence = true;
      return {};
    }
    const std::string bytes = ser.readline(limits.line_bytes);
    silence = bytes.empty();
    return common::utf8_drop_invalid(bytes);
  };

  CaptureResult result;
  try {
    std::string line = next_line();
    while (!silence && line.find(start_flg) == std::string::npos) line = next_line();
    while (!line.empty() && line.find(end_flg) == std::string::npos) {
      result.text += line;
      if (line.find("CHIP_VERSION") != std::string::npos) result.chip_version = field_after_colon(line, "CHIP_VERSION");
      if (line.find("CHIP_ID") != std::string::npos) result.chip_id = field_after_colon(line, "CHIP_ID");
      line = next_line();
    }
    result.text += line;
    // a line of noise that decodes to nothing ends the collection without
    // the end flag, just as silence does
    if (line.empty()) silence = true;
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
  context.log.l_print(3, begin);
  context.log.l_print(3, begin);
  context.log.l_print(3, "record serial print ");
  CaptureResult result;
  try {
    const RfFlags flags = rf_flags(context.family);
    result = get_module_test_log_raw(context.port, flags.start, flags.end, context.family);
    context.log.l_print(3, "test slot:" + context.slot_num + ",rf finish time:" + local_time("%Y-%m-%d-%H-%M-%S") +
                               ",log catch finished");
  } catch (const std::exception&) {
    context.log.l_print(3, "get log exception");
    return {1, CaptureResult{}};
  }
  if (result.text.empty()) {
    context.log.l_print(3, "seria print is null");
    return {1, result};
  }
  return {0, result};
}

}  // namespace rf
