// Serial layer figures: RFC 2217 loopback throughput and 1-byte echo round
// trip (no pacing), and the paced pipe's throughput against the line rate.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <atomic>
#include <thread>
#include "common/numbers.h"

#include "modsim/rfc2217_server.h"
#include "serial/pipe_port.h"
#include "serial/port_factory.h"

namespace {

using namespace std::chrono_literals;
using serial::PipeWire;

// A device end that sends back every byte it gets.
class EchoDevice {
 public:
  // The thread starts in the constructor body, when wire_ and stop_ are already initialised.
  explicit EchoDevice(std::shared_ptr<PipeWire> wire) : wire_(std::move(wire)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        // The 20 ms wait lets the loop look at stop_ again on a silent wire. Events of other kinds
        // are taken off the wire and dropped.
        if (auto event = wire_->next_event(20ms); event && event->kind == PipeWire::Event::Kind::data) {
          wire_->device_write(event->data);
        }
      }
    });
  }
  // The flag must be set before join(), or the loop would never end.
  ~EchoDevice() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::shared_ptr<PipeWire> wire_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Member order matters: the server is built from the wire, and destruction runs backwards, so the
// port goes first, then the server.
struct Loopback {
  std::shared_ptr<PipeWire> wire = std::make_shared<PipeWire>();
  // Port 0 lets the system pick a free port, which is why the URL is asked for only after start().
  modsim::Rfc2217Server server{wire, "127.0.0.1", 0, [](const std::string&) {}};
  std::unique_ptr<serial::SerialPort> port;
  Loopback() {
    server.start();
    port = serial::open_port(server.url(), 921600);
    port->set_timeout(10000ms);
  }
};

// The device end writes 1 MiB and the client reads all of it back before the next pass, so passes
// a second are MiB a second.
void BM_Rfc2217ReadThroughput(benchmark::State& state) {
  Loopback loop;
  const std::string block(1 << 20, '\x5a');
  for (auto _ : state) {
    loop.wire->device_write(block);
    if (loop.port->read(block.size()).size() != block.size()) state.SkipWithError("short read");
  }
  state.counters["MiB"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time is used because much of the work runs on other threads, which this thread's CPU time
// would leave out.
BENCHMARK(BM_Rfc2217ReadThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_Rfc2217WriteThroughput(benchmark::State& state) {
  Loopback loop;
  const std::string block(1 << 20, '\x5a');
  for (auto _ : state) {
    loop.port->write(block);
    std::size_t got = 0;
    // The block may reach the device in several pieces, so their sizes are added up until all of
    // it has arrived.
    while (got < block.size()) {
      auto event = loop.wire->next_event(5000ms);
      if (!event) {
        state.SkipWithError("device got nothing");
        break;
      }
      got += event->data.size();
    }
  }
  state.counters["MiB"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Rfc2217WriteThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// One byte is in flight at a time, so this measures latency. The echo is declared after the
// loopback and so stops before it is torn down.
void BM_Rfc2217EchoRoundTrip(benchmark::State& state) {
  Loopback loop;
  EchoDevice echo(loop.wire);
  for (auto _ : state) {
    loop.port->write("x");
    if (loop.port->read(1).size() != 1) state.SkipWithError("no echo");
  }
}
BENCHMARK(BM_Rfc2217EchoRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

// Bytes moved against what the line can carry (10 bits a byte) at 921600.
void BM_PacedPipeEfficiency(benchmark::State& state) {
  const int rate = 921600;
  auto wire = std::make_shared<PipeWire>(true);
  serial::PipePort port(wire, rate);
  port.open();
  port.set_timeout(10000ms);
  // 64 KiB take about 0.71 s at 92160 bytes a second, so the ten fixed iterations last about 7 s.
  const std::string block(64 * 1024, 'p');
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    wire->device_write(block);
    if (port.read(block.size()).size() != block.size()) state.SkipWithError("short read");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double bytes = static_cast<double>(block.size()) * static_cast<double>(state.iterations());
  // Ten blocks, 655360 bytes, in 7.5 s would give 94.8%.
  state.counters["of_line_rate_%"] = 100.0 * bytes / (seconds * rate / 10.0);
}
BENCHMARK(BM_PacedPipeEfficiency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the server's thread runs a Qt event loop
  common::use_c_numbers();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
