// RF analysis: parse and evaluation of the shared sample, and the parse of
// long logs (the cost must grow linearly with the lines).
#include <benchmark/benchmark.h>

#include "engine/family_rf.h"
#include "rf/rf_gain_tx_rx.h"
#include "support/rf_fixtures.h"

namespace {

// Swallows what the evaluation writes.
struct NullLog : common::SlotLog {
  // Both sinks are empty, so writing the log adds no output cost to the timed pass.
  void l_print(common::LogType, const std::string&) override {}
  void ui_print(const std::string&) override {}
};

// Fixture and limits are loaded before the loop, so file reading stays out of the figure.
void BM_SharedSamplePass(benchmark::State& state) {
  const std::string text = testsupport::rf_fixture("kav200_selftest.log");
  const rf::ThresholdDict limits = testsupport::shared_threshold_sheet();
  NullLog log;
  const rf::CaptureResult capture{text, "3", "0x00F1A203"};
  for (auto _ : state) {
    // Each pass gets a new context, so none starts with what an earlier pass left in it; building
    // it is part of the measured time.
    rf::RfContext context(log, limits);
    context.family = engine::family_rf("KAV200-L7");
    const rf::ParsedLog parsed = rf::parse_log_text(text);
    benchmark::DoNotOptimize(rf::data_process_dictList_2(context, parsed.record, limits));
    rf::rf_gain_test(context, capture);
    rf::rf_test_txtest(context, capture);
    rf::rf_test_rxtest(context, capture);
    rf::analysys_rf_test_item(context);
  }
}
BENCHMARK(BM_SharedSamplePass)->Unit(benchmark::kMicrosecond);

// The text cycles through four kinds of line between a start and an end marker: 25000 lines hold
// 6250 of each kind.
void BM_ParseFigureLines(benchmark::State& state) {
  std::string text = "MODULE_TEST START!!!\r\n";
  const char* lines[] = {"RX_NOISEFLOOR: -380, -378, -376\r\n", "TXIQ: 10,-3; 11,-2; 12,-1\r\n", "vdd33=3302\r\n",
                         "rx_para_cal: _1=12, _2=13, _3=-4\r\n"};
  for (long i = 0; i < state.range(0); ++i) text += lines[i % 4];
  text += "MODULE_TEST EDN!!!\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(rf::parse_log_text(text));
  // Complexity() fits its curve over this line count.
  state.SetComplexityN(state.range(0));
}
// The sizes double from 25000 to 200000. Over that eightfold span a linear parse takes about eight
// times as long, a quadratic one about 64 times.
BENCHMARK(BM_ParseFigureLines)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
