/*
 * Keeps a tree of test items and a flat dictionary of their states and values, and moves both to
 * and from a text file. Saving walks the tree, writes one bracketed line per item and sets the
 * dictionary as it goes. Loading takes a file line by line, finds the item by its level index and
 * lays the line's state or text over it. An operator's change spreads check states through the
 * tree but leaves the dictionary alone until the next save. At start-up the built-in tree is saved
 * first, then overlaid with the file, then saved again.
 */
#include "engine/testflow.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/console_print.h"
#include "common/errors.h"
#include "common/file_util.h"
#include "common/numbers.h"
#include "common/text_util.h"

namespace engine {

namespace {

using Kind = FlowItem::Kind;

constexpr std::string_view kSeparator = "$$";

// A text made up only of `c` gives an empty string; without that test, substr would get npos as
// its start and throw.
std::string trim_char(std::string text, char c) {
  const auto first = text.find_first_not_of(c);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(c) - first + 1);
}

// The width is a minimum: a longer level index is kept whole and only shifts the columns, which
// loading tolerates because it strips the index.
std::string left_aligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string right_aligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The order of the add calls is part of the file format, because loading finds items by position:
// RF_TEST is 0-0, its RX is 0-0-1 and GENERAL_TEST is 0-1. Inserting or reordering items makes
// existing files set the wrong ones; new items belong after their siblings.
void build_default(FlowItem& root) {
  FlowItem& rf = root.add(Kind::option, "RF_TEST", 2);
  rf.add(Kind::option, "TX", 2);
  rf.add(Kind::option, "RX", 2);
  rf.add(Kind::option, "ANALOG", 2);

  FlowItem& general = root.add(Kind::option, "GENERAL_TEST", 0);
  FlowItem& fw = general.add(Kind::option, "USER_FW_CHECK", 0);
  FlowItem& version = fw.add(Kind::label, "USER_FW_VER_TEST");
  version.add(Kind::label, "USER_FW_VER_STR").add(Kind::value, "ver_1.0.0");
  version.add(Kind::label, "USER_FW_VER_TIMEOUT(s)").add(Kind::value, "3");
  version.add(Kind::label, "USER_FW_VER_DELAY(s)").add(Kind::value, "0");
  fw.add(Kind::label, "USER_TEST_CMD<cmd,rsp,tmo>").add(Kind::value, "<AT+GMR,\"1.0.b1.0\",5>;<AT+CWLAP,\"OK\",5>");
  general.add(Kind::option, "GPIO_TEST", 0).add(Kind::label, "GPIO_TEST_VAL").add(Kind::value, "<GPIO10,GPIO11>");
  general.add(Kind::option, "FLASH_ID_CHECK", 0).add(Kind::plain, "FLASH_ID_VAL").add(Kind::value, "<0x4015h>");

  FlowItem& plugins = root.add(Kind::option, "FUNCTION", 0).add(Kind::option, "PLUGIN_ENABLE", 0);
  plugins.add(Kind::plain, "PLUGIN_PATHS").add(Kind::value, "./plugin1.exe;./plugin2.exe");
  plugins.add(Kind::plain, "PLUGIN_PARAMS").add(Kind::value, "{\"port\":\"COM4\"};\"--chip kav200l7\"");
  plugins.add(Kind::plain, "PLUGIN_TARGETS").add(Kind::value, "<\"verify ok\">;<\"PASS\">");
}

// Depth first, parent before children, with an explicit stack: the walk
// never recurses, whatever the tree's depth.
void save_walk(const FlowItem& root, TestFlowDict& dict, std::string& out) {
  std::vector<std::pair<const FlowItem*, std::string>> pending{{&root, "0"}};
  while (!pending.empty()) {
    const FlowItem& item = *pending.back().first;
    const std::string index = std::move(pending.back().second);
    pending.pop_back();
    if (item.kind == Kind::value) {
      // A value is filed under its parent's text. The parent was visited just before and entered
      // its own state there, so USER_FW_VER_STR first gets 0 and then "ver_1.0.0"; visiting
      // children first would leave the 0.
      dict.set(item.parent ? item.parent->text : std::string(), item.text);
    } else {
      dict.set(item.text, item.state_or_unchecked());
    }
    // -1 marks an item without a check box, and loading takes a state only from 0 upwards. An
    // option or plain item without a state is written as 0.
    const int checkable = item.user_checkable() ? item.state_or_unchecked() : -1;
    out += "[" + left_aligned(index, 12) + "$$" + right_aligned(std::to_string(item.children.size()), 2) + "$$" +
           right_aligned(std::to_string(checkable), 2) + "$$" + right_aligned(item.kind == Kind::value ? "1" : "0", 2) +
           "$$ " + item.text + "]\n";
    // Pushed last to first, so that child 0 is popped next and the file lists siblings in tree
    // order.
    for (std::size_t i = item.children.size(); i-- > 0;) {
      pending.emplace_back(item.children[i].get(), index + "-" + std::to_string(i));
    }
  }
}

// The item a level index names, adding hidden items where the tree has
// none yet.
FlowItem& item_at(FlowItem& root, const std::string& index, const std::string& value, const std::string& file,
                  int line) {
  // The first step stands for the root and is not looked at: "0-1-0" goes to child 1 of the root,
  // then to that item's child 0.
  const std::vector<std::string> steps = common::split(index, '-');
  FlowItem* item = &root;
  for (std::size_t s = 1; s < steps.size(); ++s) {
    const auto position = common::parse_whole(steps[s]);
    if (!position || *position < 0) throw TestFlowError(file, line, "level index " + index + " is not a position list");
    const auto wanted = static_cast<std::size_t>(*position);
    // Only the next free position can be filled: under an item with two children, position 2 adds
    // one and position 3 throws below.
    if (item->children.size() <= wanted) item->add(Kind::plain, value).hidden = true;
    if (item->children.size() <= wanted) throw TestFlowError(file, line, "level index " + index + " skips a position");
    item = item->children[wanted].get();
  }
  return *item;
}

// Levels below the root, counted before anything is split or added.
std::size_t depth_of(const std::string& index) {
  return static_cast<std::size_t>(std::count(index.begin(), index.end(), '-'));
}

}  // namespace

// The child lives on the heap, so the returned reference stays valid while more siblings are
// added. Its parent pointer is the address of this item, which therefore must not move without a
// repair of that pointer.
FlowItem& FlowItem::add(Kind child_kind, std::string child_text, std::optional<int> child_state) {
  auto child = std::make_unique<FlowItem>();
  child->kind = child_kind;
  child->text = std::move(child_text);
  child->state = child_state;
  child->parent = this;
  children.push_back(std::move(child));
  return *children.back();
}

TestFlowTree::TestFlowTree() {
  // As a label the root has no check box: it is saved with -1.
  root_.kind = Kind::label;
  build_default(root_);
}

// Only the top-level items point at the root_ member itself. Deeper items point at heap nodes,
// which keep their addresses when the child lists change hands.
TestFlowTree::TestFlowTree(TestFlowTree&& other) noexcept : root_(std::move(other.root_)) {
  for (auto& child : root_.children) child->parent = &root_;
}

TestFlowTree& TestFlowTree::operator=(TestFlowTree&& other) noexcept {
  root_ = std::move(other.root_);
  for (auto& child : root_.children) child->parent = &root_;
  return *this;
}

FlowItem* TestFlowTree::find(const std::string& text) {
  std::vector<FlowItem*> pending{&root_};
  while (!pending.empty()) {
    FlowItem* item = pending.back();
    pending.pop_back();
    if (item->text == text && item != &root_) return item;
    for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) pending.push_back(it->get());
  }
  return nullptr;
}

std::string TestFlowTree::save_text(TestFlowDict& dict) const {
  std::string out = std::string(kTestFlowHeader) + "\n";
  save_walk(root_, dict, out);
  return out;
}

void TestFlowTree::save(const std::string& path, TestFlowDict& dict) const {
  common::write_file(path, save_text(dict));
}

int TestFlowTree::load(const std::string& path, TestFlowDict& dict) {
  return load_text(common::read_file(path, common::kMaxSettingsFile), dict, path);
}

int TestFlowTree::load_text(const std::string& text, TestFlowDict& dict, const std::string& file_name) {
  // Holds the text of the item line before. Saving puts a value line right after its label, so "3"
  // following USER_FW_VER_TIMEOUT(s) is filed under that name; a file with these lines apart would
  // file it under another one.
  std::string previous = "root";
  int line_number = 0;
  for (const std::string& raw : common::split(text, '\n')) {
    ++line_number;
    // The header line starts with '-' and is skipped here, but it has been counted, so errors give
    // the true line in the file.
    if (raw.empty() || raw.front() != '[') continue;
    const std::string line = trim_char(trim_char(common::strip(raw), '['), ']');
    const std::vector<std::string> fields = common::split(line, kSeparator);
    if (fields.size() < 5) {
      common::try_print("config file is broken, please re-generate");
      return -1;
    }
    // A text that itself contains "$$" splits into extra fields and is refused here, not loaded
    // cut short.
    if (fields.size() > 5) {
      throw TestFlowError(file_name, line_number, std::to_string(fields.size()) + " fields, not 5");
    }
    const std::string index = common::strip(fields[0]);
    // Tested before item_at runs, since that can add an item for each level of the index. The
    // depth is the number of dashes: "0-1-0" has depth 2.
    if (const std::size_t depth = depth_of(index); depth > static_cast<std::size_t>(kMaxTestFlowDepth)) {
      throw TestFlowError(file_name, line_number,
                          "level index nests " + std::to_string(depth) + " levels deep, more than the " +
                              std::to_string(kMaxTestFlowDepth) + " a test flow may have");
    }
    const auto checkable = common::parse_whole(fields[2]);
    if (!checkable) {
      throw TestFlowError(file_name, line_number, "checkable field '" + fields[2] + "' is not an integer");
    }
    const std::string editable = common::replace_all(fields[3], " ", "");
    const std::string value = common::strip(fields[4]);
    // Labels are saved with editable 0 and checkable -1, so their lines change nothing and serve
    // only as the name for the value that follows.
    if (editable == "1" || *checkable >= 0) {
      FlowItem& item = item_at(root_, index, value, file_name, line_number);
      if (editable == "1") {
        item.text = value;
        dict.set(previous, value);
      }
      if (*checkable >= 0) {
        // Stored directly and not through set_state: propagation would overwrite the states that
        // other lines of the file have set.
        item.state = static_cast<int>(*checkable);
        dict.set(value, static_cast<int>(*checkable));
      }
    }
    previous = value;
  }
  return 0;
}

void TestFlowTree::set_state(FlowItem& item, int state) {
  // Stopping when the state is already the wanted one is what ends the mutual calls between
  // set_state, changed and update_parent.
  if (change_state(item, state)) changed(item);
}

void TestFlowTree::set_text(FlowItem& item, const std::string& text) {
  if (item.text == text) return;
  item.text = text;
  changed(item);
}

bool TestFlowTree::change_state(FlowItem& item, int state) {
  if (item.state == state) return false;
  item.state = state;
  return true;
}

// Passes 0 or 2 down to the checkable children; an item without such children reports to its
// parent instead. Clearing a fully checked RF_TEST clears TX, which sets RF_TEST back to 1 for a
// moment; once ANALOG is cleared too, no child is checked and it ends at 0.
void TestFlowTree::changed(FlowItem& item) {
  const int state = item.state_or_unchecked();
  // Partially checked is a result of the children's states, so it must not be pushed down onto
  // them.
  if (state == 1) return;
  bool has_checkable_child = false;
  for (auto& child : item.children) {
    if (!child->user_checkable()) continue;
    has_checkable_child = true;
    set_state(*child, state);
  }
  if (!has_checkable_child) update_parent(item);
}

void TestFlowTree::update_parent(FlowItem& item) {
  FlowItem* parent = item.parent;
  if (!parent || parent == &root_ || !parent->user_checkable()) return;
  int checkable = 0;
  int checked = 0;
  for (const auto& child : parent->children) {
    if (!child->user_checkable()) continue;
    ++checkable;
    if (child->state == 2) ++checked;
  }
  // With TX, RX and ANALOG checked, clearing TX leaves 2 of 3, so RF_TEST becomes 1 and the other
  // two keep their state.
  set_state(*parent, checked == 0 ? 0 : checked < checkable ? 1 : 2);
}

void init_testflow(TestFlowTree& tree, TestFlowDict& dict, const std::string& flow_path,
                   const std::string& scratch_path, const std::string& out_path) {
  // Must come before the load: it fills the dictionary with the built-in entries, which remain for
  // items the file does not mention, and keeps a copy of the tree before the file changes it.
  tree.save(scratch_path, dict);
  bool loaded = false;
  try {
    loaded = tree.load(flow_path, dict) == 0;
  } catch (const std::exception& error) {
    // a first start has no file yet: nothing to say beyond the fallback
    std::error_code missing;
    if (std::filesystem::exists(flow_path, missing)) common::try_print(error.what());
    loaded = false;
  }
  if (!loaded) {
    common::try_print("Test Flow file was broken, load with default config");
    // A file that failed half-way has already changed the tree. Loading the scratch copy puts the
    // built-in items' states and values back.
    tree.load(scratch_path, dict);
  }
  tree.save(out_path, dict);
  std::remove(scratch_path.c_str());
}

std::string testflow_value_text(const TestFlowValue& value) {
  if (const int* state = std::get_if<int>(&value)) return std::to_string(*state);
  return std::get<std::string>(value);
}

nlohmann::ordered_json testflow_value_json(const TestFlowValue& value) {
  if (const int* state = std::get_if<int>(&value)) return *state;
  return std::get<std::string>(value);
}

nlohmann::ordered_json testflow_json(const TestFlowDict& dict) {
  // the names are unique already: appended to the object's entries directly,
  // without the look-up of each name that makes a large dictionary quadratic
  nlohmann::ordered_json::object_t object;
  // The library's ordered object derives from a vector of pairs, and the cast reaches that
  // vector's own emplace_back. A repeated name would appear twice in the JSON, so this relies on
  // the dictionary's unique keys.
  auto& entries = static_cast<std::vector<std::pair<const std::string, nlohmann::ordered_json>>&>(object);
  entries.reserve(dict.size());
  for (const auto& [name, value] : dict) entries.emplace_back(name, testflow_value_json(value));
  return nlohmann::ordered_json(std::move(object));
}

}  // namespace engine
