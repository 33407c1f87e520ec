#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/errors.h"
#include "common/ordered_map.h"

namespace engine {

// A check state (0 unchecked, 1 partially checked, 2 checked) or a value text.
using TestFlowValue = std::variant<int, std::string>;

// The test-flow dictionary every slot thread reads by item name; entries
// are only ever added or replaced.
using TestFlowDict = common::OrderedMap<TestFlowValue>;

// An entry's value as its text (a check state as its digits) and as JSON (a
// check state as a number).
std::string testflow_value_text(const TestFlowValue& value);
nlohmann::ordered_json testflow_value_json(const TestFlowValue& value);

// The dictionary as JSON: check states as numbers, values as texts, in the
// order the entries were made.
nlohmann::ordered_json testflow_json(const TestFlowDict& dict);

// One item of the test-flow tree.
struct FlowItem {
  enum class Kind { option, plain, label, value };

  Kind kind = Kind::plain;
  std::string text;
  std::optional<int> state;  // options always, plain items once one was loaded
  bool hidden = false;       // added by a file line beyond the built-in tree
  FlowItem* parent = nullptr;
  std::vector<std::unique_ptr<FlowItem>> children;

  bool user_checkable() const { return kind == Kind::option || kind == Kind::plain; }
  // Unchecked when it has no state.
  int state_or_unchecked() const { return state.value_or(0); }
  FlowItem& add(Kind kind, std::string text, std::optional<int> state = std::nullopt);
};

// A test-flow file that cannot be loaded past some line (named with the
// file); what the lines before it set stays set.
class TestFlowError : public common::FileError {
 public:
  using common::FileError::FileError;
};

// Levels below the root a test-flow file may reach. The built-in tree has
// five; the bound keeps every walk of the tree (the save, the check
// propagation, the window's copy) shallow and the saved file small.
inline constexpr int kMaxTestFlowDepth = 32;

// The test-flow tree with its file form: the built-in items, the overlay of
// a file, the save walk that writes the file and refreshes the dictionary,
// and the check propagation of an operator's change. No widgets: the
// console shows it, the slot threads read its dictionary.
class TestFlowTree {
 public:
  TestFlowTree();  // the built-in tree
  // Moving keeps the top-level items pointing at their new root.
  TestFlowTree(TestFlowTree&& other) noexcept;
  TestFlowTree& operator=(TestFlowTree&& other) noexcept;
  TestFlowTree(const TestFlowTree&) = delete;
  TestFlowTree& operator=(const TestFlowTree&) = delete;

  FlowItem& root() { return root_; }
  const FlowItem& root() const { return root_; }
  // The first item with that text, depth first; null when none has it.
  FlowItem* find(const std::string& text);

  // The file form of the tree; sets every item's dictionary entry on the way.
  std::string save_text(TestFlowDict& dict) const;
  // Writes the file form; throws common::FileError when it cannot be written.
  void save(const std::string& path, TestFlowDict& dict) const;
  // Overlays the file's states and values; 0, or -1 for a line with fewer
  // than five fields. More than five fields, a checkable field that is no
  // integer, a position gap or a level index deeper than kMaxTestFlowDepth
  // throws TestFlowError; a file that cannot be read (missing, not a regular
  // file, too large) throws common::FileError.
  int load(const std::string& path, TestFlowDict& dict);
  // `file_name` names the text in errors.
  int load_text(const std::string& text, TestFlowDict& dict, const std::string& file_name = "testFlow");

  // An operator's change, followed by the check propagation.
  void set_state(FlowItem& item, int state);
  void set_text(FlowItem& item, const std::string& text);

 private:
  void changed(FlowItem& item);
  void update_parent(FlowItem& item);
  bool change_state(FlowItem& item, int state);

  FlowItem root_;
};

// The header line of the file.
inline constexpr const char* kTestFlowHeader = "- level-index $$ childCount$$ checkable$$ editable$$ value -";

// The start-up load: saves the built-in tree to `scratch_path`, loads
// `flow_path` (the scratch copy instead when that fails, with the console
// line "Test Flow file was broken, load with default config", after a line
// with the file, line and reason when the file is there), saves the
// tree to `out_path` and removes the scratch copy. Throws common::FileError
// when a file cannot be written.
void init_testflow(TestFlowTree& tree, TestFlowDict& dict, const std::string& flow_path,
                   const std::string& scratch_path, const std::string& out_path);

}  // namespace engine
