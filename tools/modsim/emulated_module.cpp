/*
 * Runs the emulated module on a thread of its own, which takes line events from the wire and
 * passes data to the ROM. Control line changes go through the reset circuit, which decides when
 * the module boots and into what; the ROM calls back to send answers, change the rate or start an
 * image. Other threads see the mode, rate, image and history under the mutex, and wait for history
 * entries through the condition.
 */
#include "emulated_module.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>

namespace modsim {

using namespace std::chrono_literals;

// The thread starts in the body, when every member it uses has been constructed.
EmulatedModule::EmulatedModule(ModuleSpec spec, bool paced)
    : spec_(std::move(spec)),
      wire_(std::make_shared<serial::PipeWire>(paced, spec_.native_baud())),
      rom_(spec_, *this),
      device_rate_(spec_.native_baud()),
      host_rate_(spec_.native_baud()) {
  thread_ = std::thread([this] { run(); });
}

EmulatedModule::~EmulatedModule() {
  // The flag is set before the line is shut down, so that the loop ends when the wait returns. The
  // join comes before any member is destroyed, as run() uses them.
  stopping_ = true;
  wire_->shutdown_device();
  thread_.join();
}

EmulatedModule::Mode EmulatedModule::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

int EmulatedModule::device_rate() const {
  std::lock_guard lock(mutex_);
  return device_rate_;
}

std::optional<EmulatedModule::StartedImage> EmulatedModule::started_image() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::vector<std::string> EmulatedModule::history() const {
  std::lock_guard lock(mutex_);
  return history_;
}

// The whole history is searched, so an entry made before the call also counts.
bool EmulatedModule::wait_for(const std::string& prefix, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return std::any_of(history_.begin(), history_.end(),
                       [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
  });
}

// Takes the mutex, which is not recursive: callers have to release it first, hence the small
// scopes around the state changes.
void EmulatedModule::note(const std::string& what) {
  {
    std::lock_guard lock(mutex_);
    history_.push_back(what);
  }
  changed_.notify_all();
}

void EmulatedModule::run() {
  while (!stopping_) {
    auto wait = std::chrono::milliseconds(50);
    const auto now = Clock::now();
    for (auto deadline : {circuit_.next_deadline(),
                          pending_rate_ ? std::optional<Clock::time_point>(pending_rate_->first) : std::nullopt}) {
      // Rounded up, so a deadline 2.3 ms away waits 3 ms; rounding down would wake the thread
      // early and make it spin. A past deadline gives a negative wait, raised to 0 below.
      if (deadline) wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
    }
    auto event = wire_->next_event(std::max(wait, 0ms));
    if (event) handle(*event, Clock::now());
    const auto later = Clock::now();
    if (auto kind = circuit_.poll(later)) boot(*kind);
    if (pending_rate_ && later >= pending_rate_->first) {
      set_uart_rate(pending_rate_->second);
      pending_rate_.reset();
    }
  }
}

void EmulatedModule::handle(const serial::PipeWire::Event& event, Clock::time_point now) {
  using Kind = serial::PipeWire::Event::Kind;
  switch (event.kind) {
    case Kind::dtr:
    case Kind::rts:
      // the levels as this event left them, not as the wire stands now
      (event.kind == Kind::dtr ? dtr_ : rts_) = event.level;
      circuit_.set_lines(dtr_, rts_, now);
      // The mode test gives one history entry per reset, however many line changes follow while it
      // is held.
      if (circuit_.in_reset() && mode() != Mode::held_in_reset) {
        pending_rate_.reset();
        {
          std::lock_guard lock(mutex_);
          mode_ = Mode::held_in_reset;
        }
        note("reset");
      }
      return;
    case Kind::baudrate:
      host_rate_ = event.baudrate;
      note("host rate " + std::to_string(host_rate_));
      return;
    case Kind::data:
      break;
  }
  const Mode current = mode();
  if (current == Mode::held_in_reset) return;
  if (current == Mode::rom) {
    // Until the ROM has synced it follows the host's rate. After that a host that changes its rate
    // alone gets garbled data.
    if (!rom_.synced() && device_rate_ != host_rate_) set_uart_rate(host_rate_);  // autobaud
    rom_.feed(rates_match() ? event.data : garble(event.data));
  }
  // what a running image or firmware does with its input is not modelled here
}

void EmulatedModule::boot(ResetCircuit::Boot kind) {
  pending_rate_.reset();
  // Back to the native rate before the banner is sent, so a host left at another rate receives it
  // garbled.
  set_uart_rate(spec_.native_baud());
  rom_.reset();
  {
    std::lock_guard lock(mutex_);
    mode_ = kind == ResetCircuit::Boot::rom ? Mode::rom : Mode::firmware;
    started_.reset();
  }
  note(kind == ResetCircuit::Boot::rom ? "boot rom" : "boot firmware");
  send(std::string("\r\nKAV ROM (") + spec_.family + ")\r\nrst:0x1 (POWERON_RESET),boot:" +
       (kind == ResetCircuit::Boot::rom ? "0x03 (DOWNLOAD_BOOT(UART0))\r\nwaiting for download\r\n"
                                        : "0x13 (SPI_FAST_FLASH_BOOT)\r\n"));
}

bool EmulatedModule::rates_match() const {
  // At a host rate of 115200 the tolerance is 3456, so a device at 117647 still matches.
  return std::abs(device_rate_ - host_rate_) <= kRateTolerance * host_rate_;
}

std::string EmulatedModule::garble(const std::string& bytes) const {
  // bits sampled at the wrong rate: a fixed scramble keeps runs repeatable
  std::string out(bytes);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The index makes equal bytes differ: for AA the first gives 65 * 73 + 41 = 0x12b2, low byte
    // 0xb2 ^ 0xa5 = 0x17, and the second 0x16.
    out[i] = static_cast<char>((static_cast<unsigned char>(out[i]) * 73 + 41 + i) ^ 0xA5);
  }
  return out;
}

void EmulatedModule::send(const std::string& bytes) {
  wire_->device_write(rates_match() ? bytes : garble(bytes));
}

void EmulatedModule::set_uart_rate(int rate) {
  // Only the module thread writes the rate, so it may read it without the lock; the write is
  // locked for device_rate().
  if (rate == device_rate_) return;
  {
    std::lock_guard lock(mutex_);
    device_rate_ = rate;
  }
  note("rate " + std::to_string(rate));
}

void EmulatedModule::set_uart_rate_later(int rate, std::chrono::microseconds delay) {
  // There is one pending change: a later call replaces it, and a reset or boot drops it.
  pending_rate_ = std::make_pair(Clock::now() + delay, rate);
}

void EmulatedModule::start_image(std::uint32_t entry, std::vector<kavtool::ImageSegment> segments) {
  std::size_t bytes = 0;
  // The bytes and the count are taken before the segments are moved away below.
  for (const auto& segment : segments) bytes += segment.data.size();
  const std::size_t count = segments.size();
  {
    std::lock_guard lock(mutex_);
    mode_ = Mode::image;
    started_ = StartedImage{entry, std::move(segments)};
  }
  char text[96];
  std::snprintf(text, sizeof text, "image started at 0x%08x: %zu segments, %zu bytes", entry, count, bytes);
  note(text);
}

}  // namespace modsim
