/*
 * Runs a tree of test options through its Qt tree widget and checks that the widget and the model
 * behind it stay equal. The fixture builds the model, the widget and the view that joins them,
 * then fills the widget once with rebuild(). Tests act on widget items by check state, text, key
 * or double click. They then read the model for what arrived and the widget for what came back, as
 * propagated states or restored texts. After load_text() puts new contents in the model, rebuild()
 * has to run before the widget is read again.
 */
#include "console/testflow_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTreeWidget>

namespace {

using engine::FlowItem;
using engine::TestFlowDict;
using engine::TestFlowTree;
using engine::TestFlowValue;

// The widget as the operator sees it, one line per item: its text, then
// "[n]" for a check box in state n, "[ ]" for a user-checkable item without
// a box, "edit" for an editable one, "hidden", "closed" for an item with
// children that is shown but not expanded, "auto" for Qt's own tristate.
void dump(const QTreeWidgetItem& item, int depth, std::string& out) {
  // Two spaces for each level: a top-level item has none, an item at depth 2 has four.
  out += std::string(2 * depth, ' ') + item.text(0).toStdString();
  const Qt::ItemFlags flags = item.flags();
  // Asks whether a state is stored at all, because checkState() also gives 0 for an item without
  // one, and a missing box would then read as "[0]".
  if (item.data(0, Qt::CheckStateRole).isValid()) {
    out += " [" + std::to_string(static_cast<int>(item.checkState(0))) + "]";
  } else if (flags & Qt::ItemIsUserCheckable) {
    out += " [ ]";
  }
  if (flags & Qt::ItemIsEditable) out += " edit";
  if (flags & Qt::ItemIsAutoTristate) out += " auto";
  if (item.isHidden()) out += " hidden";
  // A childless item is never "closed", and a hidden one is reported as hidden only.
  if (item.childCount() > 0 && !item.isExpanded() && !item.isHidden()) out += " closed";
  out += "\n";
  // Children are printed even below hidden or closed items, so nothing in the widget escapes a
  // comparison of the whole text.
  for (int i = 0; i < item.childCount(); ++i) dump(*item.child(i), depth + 1, out);
}

// The tree shown in a tree widget, as the window has it.
class TestFlowViewTest : public testing::Test {
 protected:
  // The view is already tied to the tree and the widget when this body runs; rebuild() then
  // creates the items, so every test starts from the built-in tree.
  TestFlowViewTest() {
    widget.setHeaderLabel("Test Option");
    view.rebuild();
  }

  // Finds an item at any depth by its exact text. A missing or ambiguous name fails the test but
  // does not stop it: value(0) gives the first match, or null when there is none, so callers may
  // only name items that exist.
  QTreeWidgetItem* item(const char* text) {
    const auto found = widget.findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    EXPECT_EQ(found.size(), 1) << text;
    return found.value(0);
  }
  // A value has no name of its own, so it is reached as the first child of the item that names it.
  QTreeWidgetItem* value_of(const char* text) { return item(text)->child(0); }

  std::string shown() {
    std::string out;
    for (int i = 0; i < widget.topLevelItemCount(); ++i) dump(*widget.topLevelItem(i), 0, out);
    return out;
  }

  // "name=state" for the items named, from the widget ("-": no box).
  std::string widget_states(const std::vector<const char*>& names) {
    // Gives for example "RF_TEST=1 TX=0", in the order of the names passed in and not in tree
    // order.
    std::string out;
    for (const char* name : names) {
      const QTreeWidgetItem* shown_item = item(name);
      out += std::string(out.empty() ? "" : " ") + name + "=" +
             (shown_item->data(0, Qt::CheckStateRole).isValid()
                  ? std::to_string(static_cast<int>(shown_item->checkState(0)))
                  : std::string("-"));
    }
    return out;
  }
  // The same from the tree ("-": no state).
  std::string model_states(const std::vector<const char*>& names) {
    std::string out;
    for (const char* name : names) {
      // The result is used without a null check, so each name has to be present in the model.
      const FlowItem* flow = tree.find(name);
      out += std::string(out.empty() ? "" : " ") + name + "=" +
             (flow->state ? std::to_string(*flow->state) : std::string("-"));
    }
    return out;
  }

  // Every widget item shows its tree item's text and state.
  void expect_in_step(const FlowItem& flow, const QTreeWidgetItem& shown_item) {
    // The loop indexes both sides together and needs equal counts. A failed ASSERT leaves this
    // call only, so the caller still goes on to the next sibling.
    ASSERT_EQ(static_cast<std::size_t>(shown_item.childCount()), flow.children.size()) << flow.text;
    for (std::size_t i = 0; i < flow.children.size(); ++i) {
      const FlowItem& child = *flow.children[i];
      const QTreeWidgetItem& shown_child = *shown_item.child(static_cast<int>(i));
      EXPECT_EQ(shown_child.text(0).toStdString(), child.text);
      // Whether there is a state is compared apart from its value: an item without a box reads as
      // 0 and would otherwise pass for an unchecked one.
      EXPECT_EQ(shown_child.data(0, Qt::CheckStateRole).isValid(), child.state.has_value()) << child.text;
      if (child.state) {
        EXPECT_EQ(static_cast<int>(shown_child.checkState(0)), *child.state) << child.text;
      }
      EXPECT_EQ(shown_child.isHidden(), child.hidden) << child.text;
      expect_in_step(child, shown_child);
    }
  }
  // The two roots are only containers, so the comparison begins with their children.
  void expect_in_step() { expect_in_step(tree.root(), *widget.invisibleRootItem()); }

  // The view is constructed from the two members above it, so it has to stay last; it is then also
  // destroyed first.
  TestFlowTree tree;
  QTreeWidget widget;
  console::TestFlowView view{tree, &widget};
};

// The expected text has no "closed", so every group must start expanded, and no "auto", so group
// states do not come from Qt's own tristate. FLASH_ID_VAL and the three PLUGIN_ items show "[ ]":
// they can be checked but have no state yet.
TEST_F(TestFlowViewTest, ShowsTheBuiltInTree) {
  EXPECT_EQ(shown(),
            "RF_TEST [2]\n"
            "  TX [2]\n"
            "  RX [2]\n"
            "  ANALOG [2]\n"
            "GENERAL_TEST [0]\n"
            "  USER_FW_CHECK [0]\n"
            "    USER_FW_VER_TEST\n"
            "      USER_FW_VER_STR\n"
            "        ver_1.0.0 edit\n"
            "      USER_FW_VER_TIMEOUT(s)\n"
            "        3 edit\n"
            "      USER_FW_VER_DELAY(s)\n"
            "        0 edit\n"
            "    USER_TEST_CMD<cmd,rsp,tmo>\n"
            "      <AT+GMR,\"1.0.b1.0\",5>;<AT+CWLAP,\"OK\",5> edit\n"
            "  GPIO_TEST [0]\n"
            "    GPIO_TEST_VAL\n"
            "      <GPIO10,GPIO11> edit\n"
            "  FLASH_ID_CHECK [0]\n"
            "    FLASH_ID_VAL [ ]\n"
            "      <0x4015h> edit\n"
            "FUNCTION [0]\n"
            "  PLUGIN_ENABLE [0]\n"
            "    PLUGIN_PATHS [ ]\n"
            "      ./plugin1.exe;./plugin2.exe edit\n"
            "    PLUGIN_PARAMS [ ]\n"
            "      {\"port\":\"COM4\"};\"--chip kav200l7\" edit\n"
            "    PLUGIN_TARGETS [ ]\n"
            "      <\"verify ok\">;<\"PASS\"> edit\n");
  EXPECT_EQ(widget.headerItem()->text(0), "Test Option");
}

// An operator step: a check box set to a state, or a value edited.
struct Step {
  // The item to act on; for an edit it is the parent of the value, not the value itself.
  const char* name;
  int state;              // -1: edit the value under the item instead
  const char* text = "";  // the edited value
};

// The steps run in order on a fresh tree. `names` sets the order of the entries in `expected`,
// which is compared with both the widget and the model.
struct PropagationCase {
  const char* what;
  std::vector<Step> steps;
  std::vector<const char*> names;
  const char* expected;
};

// The case's name in test listings, in place of its bytes.
void PrintTo(const PropagationCase& c, std::ostream* os) {
  *os << c.what;
}

class TestFlowPropagation : public TestFlowViewTest, public testing::WithParamInterface<PropagationCase> {};

TEST_P(TestFlowPropagation, ReachesTheTreeAndComesBackToEveryItem) {
  const PropagationCase& c = GetParam();
  for (const Step& step : c.steps) {
    // States 0, 1 and 2 are Qt's unchecked, partially checked and checked, which leaves -1 free to
    // mark an edit.
    if (step.state >= 0) {
      item(step.name)->setCheckState(0, static_cast<Qt::CheckState>(step.state));
    } else {
      // setText() makes the widget send the same change signal as a finished edit, so no editor
      // has to be opened here.
      value_of(step.name)->setText(0, step.text);
      // The model must have the new text at once, before the next step or the final comparison.
      EXPECT_EQ(tree.find(step.name)->children.front()->text, step.text);
    }
  }
  // One expected string for both sides: if only one of the two checks fails, it shows whether the
  // widget or the model is off.
  EXPECT_EQ(widget_states(c.names), c.expected);
  EXPECT_EQ(model_states(c.names), c.expected);
  // labels and values keep their texts
  EXPECT_EQ(item("USER_FW_VER_STR")->text(0), "USER_FW_VER_STR");
  // No case edits this value, so it shows that changes elsewhere leave other texts alone.
  EXPECT_EQ(value_of("GPIO_TEST_VAL")->text(0), "<GPIO10,GPIO11>");
  expect_in_step();
}

// Unchecking TX leaves its siblings at 2, so RF_TEST becomes 1. Checking PLUGIN_ENABLE sets its
// children to 2 but leaves the unchecked FUNCTION at 0. Editing a value unchecks the item above
// it: with PLUGIN_PATHS at 0 and two siblings at 2, PLUGIN_ENABLE drops from 2 to 1, while
// FLASH_ID_CHECK, whose one child falls to 0, drops to 0.
INSTANTIATE_TEST_SUITE_P(
    OperatorSteps, TestFlowPropagation,
    testing::Values(
        PropagationCase{"UncheckTx", {{"TX", 0}}, {"RF_TEST", "TX", "RX", "ANALOG"}, "RF_TEST=1 TX=0 RX=2 ANALOG=2"},
        PropagationCase{"CheckPluginEnable",
                        {{"PLUGIN_ENABLE", 2}},
                        {"FUNCTION", "PLUGIN_ENABLE", "PLUGIN_PATHS", "PLUGIN_PARAMS", "PLUGIN_TARGETS"},
                        "FUNCTION=0 PLUGIN_ENABLE=2 PLUGIN_PATHS=2 PLUGIN_PARAMS=2 PLUGIN_TARGETS=2"},
        PropagationCase{"EditFlashIdOfACheckedCheck",
                        {{"FLASH_ID_CHECK", 2}, {"FLASH_ID_VAL", -1, "<0x4016h>"}},
                        {"GENERAL_TEST", "FLASH_ID_CHECK", "FLASH_ID_VAL"},
                        "GENERAL_TEST=0 FLASH_ID_CHECK=0 FLASH_ID_VAL=0"},
        PropagationCase{"EditPluginPathsOfCheckedPlugins",
                        {{"PLUGIN_ENABLE", 2}, {"PLUGIN_PATHS", -1, "./other.exe"}},
                        {"FUNCTION", "PLUGIN_ENABLE", "PLUGIN_PATHS", "PLUGIN_PARAMS", "PLUGIN_TARGETS"},
                        "FUNCTION=0 PLUGIN_ENABLE=1 PLUGIN_PATHS=0 PLUGIN_PARAMS=2 PLUGIN_TARGETS=2"},
        // the first child, with no check box below it, recomputes the group
        // while its siblings are still checked: the group ends partially checked
        PropagationCase{"UncheckACheckedGeneralTest",
                        {{"GENERAL_TEST", 2}, {"GENERAL_TEST", 0}},
                        {"GENERAL_TEST", "USER_FW_CHECK", "USER_FW_VER_TEST", "USER_FW_VER_STR", "GPIO_TEST",
                         "GPIO_TEST_VAL", "FLASH_ID_CHECK", "FLASH_ID_VAL", "RF_TEST"},
                        "GENERAL_TEST=1 USER_FW_CHECK=0 USER_FW_VER_TEST=- USER_FW_VER_STR=- GPIO_TEST=0 "
                        "GPIO_TEST_VAL=- FLASH_ID_CHECK=0 FLASH_ID_VAL=0 RF_TEST=2"}),
    [](const testing::TestParamInfo<PropagationCase>& info) { return std::string(info.param.what); });

TEST_F(TestFlowViewTest, ChangesThatLeaveTheTreeAsItWasChangeNothing) {
  // Checked first because a real edit of the value would drop both items to 0, so a retyped text
  // wrongly taken for an edit would show.
  item("FLASH_ID_CHECK")->setCheckState(0, Qt::Checked);
  const std::string before = shown();
  ASSERT_EQ(model_states({"FLASH_ID_CHECK", "FLASH_ID_VAL", "PLUGIN_PATHS"}),
            "FLASH_ID_CHECK=2 FLASH_ID_VAL=2 PLUGIN_PATHS=-");
  // the same text typed again, and data that is neither text nor state
  value_of("FLASH_ID_VAL")->setData(0, Qt::EditRole, QString("<0x4015h>"));
  // A tooltip is item data too, so setting it sends the same change signal as a text or a state.
  value_of("FLASH_ID_VAL")->setToolTip(0, "flash id");
  // an item without a state yet gets none from an unrelated change
  item("PLUGIN_PATHS")->setToolTip(0, "paths");
  // a label has no state to change: the box goes again
  item("GPIO_TEST_VAL")->setCheckState(0, Qt::Checked);
  // A single comparison covers all the changes above, including the box that was set on the label.
  EXPECT_EQ(shown(), before);
  EXPECT_EQ(model_states({"FLASH_ID_CHECK", "FLASH_ID_VAL", "PLUGIN_PATHS", "GPIO_TEST_VAL"}),
            "FLASH_ID_CHECK=2 FLASH_ID_VAL=2 PLUGIN_PATHS=- GPIO_TEST_VAL=-");
  // a label's text is the tree's
  item("GPIO_TEST_VAL")->setText(0, "GPIO");
  // The new label must be gone from the widget again, or the two dumps would differ.
  EXPECT_EQ(shown(), before);
}

TEST_F(TestFlowViewTest, LoadedTreeShowsFileStatesAndHidesItemsBeyondTheBuiltInOnes) {
  TestFlowDict dict;
  std::string file = tree.save_text(dict);  // plain items get a state from it
  // The path counts from 0 below the root: 2 is FUNCTION, 0 is PLUGIN_ENABLE, and 3 is a fourth
  // child after the three built-in ones. The second number after the path is the state.
  file += "[0-2-0-3     $$ 0$$ 2$$ 0$$ PLUGIN_PRE_ENABLE]\n";
  file += "[0-3         $$ 1$$ 0$$ 0$$ EXTRA_ITEM]\n";
  // A state of -1 means none, which is why this item is expected as "[ ]" below.
  file += "[0-3-0       $$ 0$$-1$$ 1$$ extra value]\n";
  ASSERT_EQ(tree.load_text(file, dict), 0);
  // The widget still holds the items of the old tree until it is rebuilt.
  view.rebuild();
  std::string function;
  dump(*item("FUNCTION"), 0, function);
  EXPECT_EQ(function,
            "FUNCTION [0]\n"
            "  PLUGIN_ENABLE [0]\n"
            "    PLUGIN_PATHS [0]\n"
            "      ./plugin1.exe;./plugin2.exe edit\n"
            "    PLUGIN_PARAMS [0]\n"
            "      {\"port\":\"COM4\"};\"--chip kav200l7\" edit\n"
            "    PLUGIN_TARGETS [0]\n"
            "      <\"verify ok\">;<\"PASS\"> edit\n"
            "    PLUGIN_PRE_ENABLE [2] hidden\n");
  // Hidden items are real widget items and count here; the extra one comes after the three
  // built-in groups, at index 3.
  ASSERT_EQ(widget.topLevelItemCount(), 4);
  std::string extra;
  dump(*widget.topLevelItem(3), 0, extra);
  EXPECT_EQ(extra,
            "EXTRA_ITEM [0] hidden\n"
            "  extra value [ ] hidden\n");
  ASSERT_NE(tree.find("EXTRA_ITEM"), nullptr);

  // hidden items take part in the propagation and stay in step
  item("PLUGIN_ENABLE")->setCheckState(0, Qt::Unchecked);
  // This takes the three built-in children from 0 to 2, and the hidden one has to end at 2 with
  // them.
  item("PLUGIN_ENABLE")->setCheckState(0, Qt::Checked);
  EXPECT_EQ(model_states({"PLUGIN_ENABLE", "PLUGIN_PATHS", "PLUGIN_PRE_ENABLE"}),
            "PLUGIN_ENABLE=2 PLUGIN_PATHS=2 PLUGIN_PRE_ENABLE=2");
  expect_in_step();
  // The item loaded with state -1 is written back with state 0, as saving gives plain items a
  // state.
  EXPECT_NE(tree.save_text(dict).find("[0-3-0       $$ 0$$ 0$$ 0$$ extra value]\n"), std::string::npos);
}

// Edits go into the tree alone, and save_text() is what copies states and texts into the
// dictionary. RF_TEST, which was never touched directly, then arrives as 1 because TX was
// unchecked below it.
TEST_F(TestFlowViewTest, DictionaryFollowsOnlyWhenTheTreeIsSaved) {
  TestFlowDict dict;
  tree.save_text(dict);
  item("TX")->setCheckState(0, Qt::Unchecked);
  value_of("GPIO_TEST_VAL")->setText(0, "<GPIO5,GPIO12>");
  EXPECT_EQ(dict.at("TX"), TestFlowValue(2));
  EXPECT_EQ(dict.at("RF_TEST"), TestFlowValue(2));
  EXPECT_EQ(dict.at("GPIO_TEST_VAL"), TestFlowValue(std::string("<GPIO10,GPIO11>")));
  tree.save_text(dict);
  EXPECT_EQ(dict.at("TX"), TestFlowValue(0));
  EXPECT_EQ(dict.at("RF_TEST"), TestFlowValue(1));
  EXPECT_EQ(dict.at("GPIO_TEST_VAL"), TestFlowValue(std::string("<GPIO5,GPIO12>")));
}

// Delivers the event before it returns; `at` is in the coordinates of the receiving widget.
void send_mouse(QWidget* to, QEvent::Type type, QPoint at) {
  // The second button argument lists what is still held after the event, so it is empty for a
  // release.
  QMouseEvent event(type, at, to->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(to, &event);
}

// The events carry a key code but no text, which is enough for Space and Return but would type
// nothing into an editor.
void send_key(QWidget* to, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(to, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(to, &release);
}

TEST_F(TestFlowViewTest, OperatorTogglesWithTheKeyboardAndEditsByDoubleClick) {
  // The click points below come from visualItemRect(), so the rows need a real layout and have to
  // lie inside the viewport.
  widget.resize(500, 700);
  widget.show();
  widget.setFocus();
  // Gives the edit at the end a checked item to uncheck.
  item("FLASH_ID_CHECK")->setCheckState(0, Qt::Checked);

  widget.setCurrentItem(item("TX"));
  send_key(&widget, Qt::Key_Space);
  EXPECT_EQ(model_states({"RF_TEST", "TX"}), "RF_TEST=1 TX=0");
  // a partially checked group toggles to checked and takes its children along
  widget.setCurrentItem(item("RF_TEST"));
  send_key(&widget, Qt::Key_Space);
  EXPECT_EQ(model_states({"RF_TEST", "TX"}), "RF_TEST=2 TX=2");

  // The rectangle is in viewport coordinates, so the mouse events go to the viewport and not to
  // the tree widget.
  const QPoint on_label = widget.visualItemRect(item("GPIO_TEST_VAL")).center();
  for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick})
    send_mouse(widget.viewport(), type, on_label);
  // An open editor would be a line edit inside the viewport. Finding none here also means that the
  // one found below belongs to the value.
  EXPECT_EQ(widget.viewport()->findChild<QLineEdit*>(), nullptr) << "a label is not editable";

  const QPoint on_value = widget.visualItemRect(value_of("FLASH_ID_VAL")).center();
  for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick})
    send_mouse(widget.viewport(), type, on_value);
  auto* editor = widget.viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), "<0x4015h>");
  editor->setText("<0x4016h>");
  // Return goes to the editor itself, which holds the uncommitted text; the model changes only
  // after the commit.
  send_key(editor, Qt::Key_Return);
  QApplication::processEvents();  // the delegate commits on a queued call
  EXPECT_EQ(tree.find("FLASH_ID_VAL")->children.front()->text, "<0x4016h>");
  // An edit through the editor unchecks the items just as setText() does in the propagation cases.
  EXPECT_EQ(widget_states({"FLASH_ID_CHECK", "FLASH_ID_VAL"}), "FLASH_ID_CHECK=0 FLASH_ID_VAL=0");
  expect_in_step();
}

}  // namespace
