// Any bytes as a test-flow file: an orderly refusal, or a tree no deeper than
// the bound whose saved form loads back whole.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/console_print.h"
#include "engine/testflow.h"

namespace {

// Levels of the deepest level index of a saved test flow: the dashes
// before the first separator of each item line.
long deepest_index(const std::string& text) {
  long deepest = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (text[start] == '[') {
      const std::size_t index_end = std::min(text.find("$$", start), end);
      deepest = std::max(deepest, static_cast<long>(std::count(text.begin() + static_cast<long>(start),
                                                               text.begin() + static_cast<long>(index_end), '-')));
    }
    start = end + 1;
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto quiet = common::set_print_sink([](std::string_view) {});
  const std::string text(reinterpret_cast<const char*>(data), size);
  engine::TestFlowTree tree;
  engine::TestFlowDict dict;
  try {
    if (tree.load_text(text, dict, "fuzz") != 0) return 0;
  } catch (const engine::TestFlowError&) {
    return 0;
  }
  const std::string saved = tree.save_text(dict);
  if (deepest_index(saved) > engine::kMaxTestFlowDepth) std::abort();
  engine::TestFlowTree again;
  engine::TestFlowDict again_dict;
  try {
    if (again.load_text(saved, again_dict, "saved") != 0) std::abort();
  } catch (const engine::TestFlowError&) {
    std::abort();
  }
  return 0;
}
