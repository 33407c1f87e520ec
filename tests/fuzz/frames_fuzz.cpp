// Any bytes from the line, as the station's side and the emulated ROM read
// them: SLIP frames, packets, and the ROM's handling of every request.
#include <cstdint>
#include <string>

#include "kavtool/protocol.h"
#include "kavtool/slip.h"
#include "modsim/emulated_rom.h"

namespace {

// Swallows what the ROM does.
class NullHost : public modsim::RomHost {
 public:
  void send(const std::string&) override {}
  void send_later(const std::string&, std::chrono::microseconds) override {}
  int uart_rate() const override { return 115200; }
  void set_uart_rate(int) override {}
  void set_uart_rate_later(int, std::chrono::microseconds) override {}
  void start_image(std::uint32_t, std::vector<kavtool::ImageSegment>) override {}
  void note(const std::string&) override {}
  void drop_connection() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  kavtool::SlipDecoder decoder;
  decoder.feed(bytes);
  while (auto frame = decoder.next_frame()) {
    if (auto packet = kavtool::decode_packet(*frame)) {
      if (kavtool::encode_packet(*packet) != *frame) __builtin_trap();
    }
  }
  static const modsim::ModuleSpec spec;
  NullHost host;
  modsim::EmulatedRom rom(spec, host);
  rom.feed(bytes);
  return 0;
}
