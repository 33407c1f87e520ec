// Reading settings and test-flow files: the cost must grow linearly with the
// sections, keys and items (a file of 70,000 sections is the 1 MiB a
// settings file may hold).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/config_file_handle.h"
#include "common/file_util.h"
#include "engine/testflow.h"

namespace {

// A scratch file that goes with the benchmark.
struct ScratchFile {
  explicit ScratchFile(const std::string& text)
      : path((std::filesystem::temp_directory_path() / ("kav-settings-bench-" + std::to_string(::getpid()))).string()) {
    common::write_file(path, text);
  }
  ~ScratchFile() { std::filesystem::remove(path); }
  std::string path;
};

void BM_SettingsSections(benchmark::State& state) {
  std::string text;
  for (long i = 0; i < state.range(0); ++i) text += "[s" + std::to_string(100000 + i) + "]\nk=v\n";
  const ScratchFile file(text);
  for (auto _ : state) benchmark::DoNotOptimize(common::read_settings(file.path));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SettingsSections)->RangeMultiplier(4)->Range(1 << 10, 70000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_SettingsKeysInOneSection(benchmark::State& state) {
  std::string text = "[one]\n";
  for (long i = 0; i < state.range(0); ++i) text += "k" + std::to_string(100000 + i) + "=v\n";
  const ScratchFile file(text);
  for (auto _ : state) benchmark::DoNotOptimize(common::read_settings(file.path));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SettingsKeysInOneSection)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 70000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// A test-flow file of many sibling items, each with its own dictionary entry.
void BM_TestFlowSiblings(benchmark::State& state) {
  std::string text = engine::kTestFlowHeader + std::string("\n");
  for (long i = 0; i < state.range(0); ++i) {
    text += "[0-" + std::to_string(3 + i) + "$$ 0$$ 0$$ 0$$ ITEM" + std::to_string(i) + "]\n";
  }
  for (auto _ : state) {
    engine::TestFlowTree tree;
    engine::TestFlowDict dict;
    benchmark::DoNotOptimize(tree.load_text(text, dict));
    benchmark::DoNotOptimize(tree.save_text(dict));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TestFlowSiblings)->RangeMultiplier(4)->Range(1 << 10, 30000)->Complexity()->Unit(benchmark::kMillisecond);

// The dictionary as JSON, as each module's record carries it.
void BM_TestFlowJson(benchmark::State& state) {
  engine::TestFlowDict dict;
  for (long i = 0; i < state.range(0); ++i) dict.set("ITEM" + std::to_string(i), 0);
  for (auto _ : state) benchmark::DoNotOptimize(engine::testflow_json(dict));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TestFlowJson)->RangeMultiplier(4)->Range(1 << 10, 30000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
